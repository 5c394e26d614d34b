// The real console, the real native commands (kelti-bridge) and kelti-sim with a fault switched
// on: each fault ends in the page's own toast, and the program goes on working afterwards.
import type { Page } from '@playwright/test';
import { button, card, menuItem, type Diagnostics } from './fixtures';
import { expect, SIM_PASSWORD, SIM_THING_NAME, test, type NativeRig } from './native/rig';

// Long enough that a pending state is plainly visible, far below the 30 s session time-out.
const COMMAND_DELAY_MS = 4000;
// Waits for answers from the bridge: generous, the machine is small and shared.
const ANSWER = { timeout: 30_000 };

const connection = (page: Page) => page.getByRole('region', { name: 'Rover connection' });
const figure = (page: Page, name: 'Disk' | 'CPU' | 'Memory') => page.getByRole('region', { name }).getByRole('heading');

/** Turns the rover switch on and waits for the identity; the first contact trusts the host key. */
async function switchOn(page: Page, diagnostics: Diagnostics, firstContact: boolean): Promise<void> {
  await menuItem(page, 'Rover', 'Status').click();
  await page.getByPlaceholder('Rover password').fill(SIM_PASSWORD);
  await connection(page).getByRole('checkbox', { name: 'Connect Kelti' }).check();
  await expect(connection(page).getByRole('heading')).toHaveText(SIM_THING_NAME, ANSWER);
  await expect(connection(page).locator('.badge')).toHaveText(SIM_THING_NAME, ANSWER);
  await expect(connection(page).locator('.badge')).toHaveClass(/success/);
  // The refusal of an unknown key is logged like any failed connect; a known key is not refused.
  expect(await diagnostics.consume(/Error connecting to SSH:/)).toEqual(
    firstContact ? [expect.stringMatching(/^console: Error connecting to SSH: Unknown host key SHA256:\S+$/)] : [],
  );
}

async function expectSimFigures(page: Page): Promise<void> {
  await expect(figure(page, 'Disk')).toHaveText(/^\d+(\.\d+)?G \/ 57G$/);
  await expect(figure(page, 'CPU')).toHaveText('CPU load (1 min average): 0.52');
  await expect(figure(page, 'Memory')).toHaveText('850Mi / 3.8Gi');
}

const expectToasts = (native: NativeRig, toasts: string[], timeout = ANSWER.timeout) =>
  expect.poll(() => native.toasts(), { timeout }).toEqual(toasts);

test.describe('console on the native bridge against a faulty simulator', () => {
  test('slow commands: connect and Refresh come late but whole; 4G shows its busy indicator meanwhile', async ({
    page,
    servers,
    native,
    diagnostics,
  }) => {
    test.setTimeout(120_000);
    const rover = await native.simulator('--command-delay-ms', String(COMMAND_DELAY_MS));
    await native.open(servers.harness, { rover });

    await switchOn(page, diagnostics, true);
    await expectToasts(native, ['SSH Connection successfully.']);

    await button(page, 'Refresh').click();
    // The rover has not answered yet: nothing is shown before it does.
    await expect(figure(page, 'Disk')).toHaveText('-- / --');
    await expectToasts(native, ['SSH Connection successfully.', 'Refresh successfully.']);
    await expectSimFigures(page);

    await menuItem(page, 'Rover', '4G Connection').click();
    await button(page, 'Open 4G').click();
    await expect(card(page).locator('.loader')).toBeVisible();
    await expect(button(page, 'Open 4G')).toBeDisabled();
    await expect(button(page, 'Check')).toBeDisabled();
    await expect(card(page).locator('.badge')).toHaveText('Turned Off');

    await expect(card(page).locator('.badge')).toHaveText('Turned On', ANSWER);
    await expect(card(page).locator('.loader')).toHaveCount(0);
    await expect(button(page, 'Check')).toBeEnabled();
    await expectToasts(native, ['SSH Connection successfully.', 'Refresh successfully.', 'Open 4G successfully.']);
  });

  test('silent command: Refresh fails at the session time-out, then the rover still answers', async ({
    page,
    servers,
    native,
    diagnostics,
  }) => {
    test.setTimeout(150_000);
    const rover = await native.simulator('--silent-command-seconds', '40', '--silent-command-match', 'df -h --total');
    await native.open(servers.harness, { rover });
    await switchOn(page, diagnostics, true);

    await button(page, 'Refresh').click();
    await expectToasts(native, ['SSH Connection successfully.', 'Refresh failed.'], 90_000);
    await expect(figure(page, 'Disk')).toHaveText('-- / --');
    expect(await diagnostics.consume(/Failed to fetch resources:/)).toEqual([
      expect.stringMatching(/^console: Failed to fetch resources: (Timed out waiting on socket|API timeout expired)$/),
    ]);
    // The console gave up, not the simulator: it was still holding the answer back.
    expect(rover.log.join('\n')).toMatch(/the client left while it waited/);

    await menuItem(page, 'Rover', '4G Connection').click();
    await button(page, 'Open 4G').click();
    await expect(card(page).locator('.badge')).toHaveText('Turned On', ANSWER);
    await expectToasts(native, ['SSH Connection successfully.', 'Refresh failed.', 'Open 4G successfully.']);
  });

  // Three commands per connection: the connect's two reads and one action. The action works,
  // its repeat meets the dropped connection, and switching off and on brings it back.
  const DROPS = [
    {
      page: 'Status',
      action: 'Refresh',
      done: 'Refresh successfully.',
      failed: 'Refresh failed.',
      log: 'Failed to fetch resources:',
    },
    {
      page: '4G Connection',
      action: 'Check',
      done: 'Check 4G successfully.',
      failed: 'Check 4G failed.',
      log: 'Command execution failed:',
    },
    // Showing this page runs its Check; at channel 1 that is a single read, with no switch.
    {
      page: 'WiFi Channel',
      action: 'Check',
      done: 'Check WiFi Channel successfully.',
      failed: 'Check WiFi Channel failed.',
      log: 'Command execution failed:',
      onShow: true,
      faults: ['--rover-channel', '1'],
    },
  ];

  for (const drop of DROPS) {
    test(`dropped connection: ${drop.page} ${drop.action} fails, then works after switching off and on`, async ({
      page,
      servers,
      native,
      diagnostics,
    }) => {
      test.setTimeout(90_000);
      const rover = await native.simulator('--drop-after', '3', ...(drop.faults ?? []));
      await native.open(servers.harness, { rover });
      const act = async () => {
        await menuItem(page, 'Rover', drop.page).click();
        if (!drop.onShow) await button(page, drop.action).click();
      };

      await switchOn(page, diagnostics, true);
      await act();
      await expectToasts(native, ['SSH Connection successfully.', drop.done]);

      await button(page, drop.action).click();
      await expectToasts(native, ['SSH Connection successfully.', drop.done, drop.failed]);
      // The session is still held, so the library's own error comes back, code and all.
      expect(await diagnostics.consume(new RegExp(drop.log))).toEqual([
        expect.stringMatching(new RegExp(`^console: ${drop.log} \\[Session\\(-\\d+\\)\\] .+`)),
      ]);
      expect(rover.log.join('\n')).toMatch(/dropping the connection after 3 command\(s\)/);

      await menuItem(page, 'Rover', 'Status').click();
      await connection(page).getByRole('checkbox', { name: 'Disconnect Kelti' }).uncheck();
      await expect(connection(page).getByRole('heading')).toHaveText('N/A', ANSWER);
      await switchOn(page, diagnostics, false);
      await act();
      await expectToasts(native, [
        'SSH Connection successfully.',
        drop.done,
        drop.failed,
        'SSH Connection successfully.',
        drop.done,
      ]);
    });
  }

  test('garbage from the routers: base list kept, base 4G off, rover channel check failed; all else works', async ({
    page,
    servers,
    native,
    diagnostics,
  }) => {
    test.setTimeout(90_000);
    // One simulator garbles what its rover relays (its base router is sound), the other its base router.
    const garbledRover = await native.simulator('--router-fault', 'garbage', '--router-fault-on', 'rover');
    const garbledBase = await native.simulator('--router-fault', 'garbage', '--router-fault-on', 'base');
    await native.open(servers.harness, { rover: garbledRover, base: garbledRover });
    const toasts: string[] = [];
    const next = (text: string) => expectToasts(native, toasts.concat(text)).then(() => toasts.push(text));

    await menuItem(page, 'Base', 'WiFi Connection').click();
    const options = card(page).getByRole('combobox').locator('option');
    const name = page.getByPlaceholder('Input your WiFi name');
    await button(page, 'Refresh List').click();
    await next('Refresh List successfully.');
    const listed = ['Select your WiFi', 'KeltiYard', 'Neighbour-5G', 'Cafe Guest'];
    await expect(options).toHaveText(listed);
    await card(page).getByRole('combobox').selectOption({ label: 'Neighbour-5G' });
    await expect(name).toHaveValue('Neighbour-5G');

    native.base = garbledBase;
    await button(page, 'Refresh List').click();
    await next('Refresh List failed.');
    // Not JSON: the list, the pick and the badge stay as they were.
    await expect(options).toHaveText(listed);
    await expect(card(page).getByRole('combobox')).toHaveValue('1');
    await expect(name).toHaveValue('Neighbour-5G');
    await expect(card(page).locator('.badge')).toHaveText('Disconnected');
    expect(await diagnostics.consume(/Command execution failed:/)).toEqual([
      expect.stringMatching(/^console: Command execution failed: unusable router reply \(not-json\)/),
    ]);

    await menuItem(page, 'Base', '4G Connection').click();
    native.base = garbledRover;
    await button(page, 'Open 4G').click();
    await next('Open 4G successfully.');
    await expect(card(page).locator('.badge')).toHaveText('Turned On');
    native.base = garbledBase;
    await button(page, 'Check').click();
    // Carried and answered, so a success; the answer says nothing of LTE, so off.
    await next('Check 4G successfully.');
    await expect(card(page).locator('.badge')).toHaveText('Turned Off');
    await expect(button(page, 'Open 4G')).toBeEnabled();

    await switchOn(page, diagnostics, true);
    await next('SSH Connection successfully.');
    await menuItem(page, 'Rover', 'WiFi Channel').click();
    await next('Check WiFi Channel failed.');
    await expect(card(page).locator('.badge')).toHaveText('unknown');
    expect(await diagnostics.consume(/Command execution failed:/)).toEqual([
      expect.stringMatching(/^console: Command execution failed: unusable router reply \(not-json\)/),
    ]);

    // The rover's shell and the other base router are unaffected.
    await menuItem(page, 'Rover', 'Status').click();
    await button(page, 'Refresh').click();
    await next('Refresh successfully.');
    await expectSimFigures(page);
    native.base = garbledRover;
    await menuItem(page, 'Base', 'WiFi Connection').click();
    await button(page, 'Refresh List').click();
    await next('Refresh List successfully.');
    await expect(options).toHaveText(listed);
  });
});
