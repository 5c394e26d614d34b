// The rover status page in chromium, through the loopback build, with a fake rover behind the
// fixture's fake host: the fixture's host still sees (and guards) every call, and the rover
// commands are answered here.
import type { Locator, Page } from '@playwright/test';
import { DEMO_ROVER } from '../tests/fixtures/demoEndpoints';
import { answerDevices, type DeviceAnswer } from '../tests/fixtures/network/browserDevices';
import { expect, openConsole, SCREENSHOTS, test, toast } from './fixtures';

const FINGERPRINT = 'SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8';

declare global {
  interface Window {
    __rover?: { confirmAnswers: boolean[]; confirmMessages: string[] };
  }
}

async function withFakeRover(page: Page): Promise<void> {
  await page.addInitScript((fingerprint: string) => {
    const rover = { confirmAnswers: [] as boolean[], confirmMessages: [] as string[] };
    window.__rover = rover;
    let trusted = false;

    function answer(command: string, args: Record<string, unknown>): Promise<unknown> {
      if (command === 'ssh_connect') {
        if (args.trust_host_key === fingerprint) trusted = true;
        return trusted ? Promise.resolve('SSH Connected') : Promise.reject(`Unknown host key ${fingerprint}`);
      }
      if (command === 'disconnect_ssh') return Promise.resolve('SSH session disconnected');
      const text = String(args.command);
      if (text.includes('thingName')) return Promise.resolve('KeltiRover-0042\n');
      if (text.includes('sn.txt')) return Promise.resolve('KeltiRover-0042\n');
      if (text.startsWith('df -h')) {
        return Promise.resolve(
          'Total disk usage: 12G/57G\nCPU load (1 min average): 0.52\nMemory usage: 850Mi/3.8Gi\n',
        );
      }
      if (text.includes('xargs')) return Promise.resolve('');
      return Promise.reject(`unexpected command: ${text}`);
    }

    // The fixture's script assigns its fake host after this one has run: keep it underneath.
    let fixtureHost: { invoke(c: string, a: Record<string, unknown>): Promise<unknown> } | undefined;
    const host = {
      invoke(command: string, args: Record<string, unknown>) {
        const underneath = fixtureHost!.invoke(command, args);
        if (command === 'get_wifi_networks') return underneath;
        underneath.catch(() => {}); // it knows no rover commands
        return answer(command, args);
      },
      confirm(message: string) {
        rover.confirmMessages.push(message);
        return Promise.resolve(rover.confirmAnswers.shift() ?? false);
      },
    };
    Object.defineProperty(window, '__KELTI_NATIVE__', {
      configurable: true,
      get: () => host,
      set: (value) => (fixtureHost = value),
    });
  }, FINGERPRINT);
}

const card = (page: Page, name: string) => page.getByRole('region', { name });
const style = (locator: Locator, property: string) =>
  locator.evaluate((element, name) => getComputedStyle(element).getPropertyValue(name), property);
const fakeCalls = (page: Page) => page.evaluate(() => window.__fakeCalls ?? []);
const rover = (page: Page) => page.evaluate(() => window.__rover!);

test.describe('rover status page', () => {
  test('connect with a fresh host key, identity in green, Refresh, DeepClean cancelled and confirmed', async ({
    page,
    servers,
    diagnostics,
  }) => {
    await withFakeRover(page);
    await openConsole(page, servers.harness);
    const connection = card(page, 'Rover connection');
    await expect(connection.getByRole('heading')).toHaveText('N/A');
    await expect(connection.locator('.badge')).toHaveText('SN Not Match');
    expect(await style(connection.locator('.badge'), 'color')).toBe('rgb(214, 39, 45)');
    await page.screenshot({ path: `${SCREENSHOTS}/status-initial.png` });

    await page.getByPlaceholder('Rover password').fill('yard-secret');
    await page.evaluate(() => window.__rover!.confirmAnswers.push(true));
    await connection.getByRole('checkbox', { name: 'Connect Kelti' }).check();

    await expect(toast(page, 'SSH Connection successfully.')).toBeVisible();
    await expect(connection.getByText('Disconnect Kelti')).toBeVisible();
    expect((await rover(page)).confirmMessages).toEqual([
      `This rover's SSH host key is not yet trusted on this laptop.\n\n${FINGERPRINT}\n\nTrust this key and connect?`,
    ]);
    // The refused first attempt is logged like any failed connect.
    expect(await diagnostics.consume(/Error connecting to SSH:/)).toEqual([
      `console: Error connecting to SSH: Unknown host key ${FINGERPRINT}`,
    ]);
    const connects = (await fakeCalls(page)).filter((call) => call.command === 'ssh_connect').map((call) => call.args);
    const settings = { ip: DEMO_ROVER.host, port: DEMO_ROVER.port, username: 'firefly', password: 'yard-secret' };
    expect(connects).toEqual([settings, { ...settings, trust_host_key: FINGERPRINT }]);

    await expect(connection.getByRole('heading')).toHaveText('KeltiRover-0042');
    const badge = connection.locator('.badge');
    await expect(badge).toHaveText('KeltiRover-0042');
    expect([await style(badge, 'color'), await style(badge, 'background-color')]).toEqual([
      'rgb(35, 127, 84)',
      'rgb(233, 249, 238)',
    ]);
    await expect.poll(() => style(connection.getByRole('checkbox'), 'background-color')).toBe('rgb(22, 57, 254)');

    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect(toast(page, 'Refresh successfully.')).toBeVisible();
    await expect(card(page, 'Disk').getByRole('heading')).toHaveText('12G / 57G');
    await expect(card(page, 'CPU').getByRole('heading')).toHaveText('CPU load (1 min average): 0.52');
    await expect(card(page, 'Memory').getByRole('heading')).toHaveText('850Mi / 3.8Gi');

    const deepCleans = async () =>
      (await fakeCalls(page)).filter((call) => String(call.args.command ?? '').includes('xargs')).length;
    await page.getByRole('button', { name: 'DeepClean' }).click();
    await expect.poll(async () => (await rover(page)).confirmMessages.length).toBe(2);
    expect((await rover(page)).confirmMessages[1]).toBe(
      'Are you sure you want to deep clean? This action cannot be undone.',
    );
    expect(await deepCleans()).toBe(0);
    await expect(toast(page, 'Deep Clean')).toHaveCount(0);

    await page.evaluate(() => window.__rover!.confirmAnswers.push(true));
    await page.getByRole('button', { name: 'DeepClean' }).click();
    await expect(toast(page, 'Deep Clean successfully.')).toBeVisible();
    expect(await deepCleans()).toBe(1);

    // Layout: a 20rem connection card beside the help card, three figure cards of one width.
    expect((await connection.boundingBox())?.width).toBe(320);
    const widths = await Promise.all(
      ['Disk', 'CPU', 'Memory'].map(async (name) => (await card(page, name).boundingBox())?.width),
    );
    expect(new Set(widths).size).toBe(1);
    await page.mouse.move(600, 400);
    await page.screenshot({ path: `${SCREENSHOTS}/status-connected.png` });

    // The password was typed into a masked field and is nowhere on the page as text.
    await expect(page.getByPlaceholder('Rover password')).toHaveAttribute('type', 'password');
    expect(await page.locator('body').innerText()).not.toContain('yard-secret');
  });

  test('Enter connects; the busy indicator shows while a slow connect or refresh runs; leaving a rover clears its figures', async ({
    page,
    servers,
  }) => {
    await openConsole(page, servers.harness);
    const held: ((answer: DeviceAnswer) => void)[] = [];
    const hold = () => new Promise<DeviceAnswer>((resolve) => held.push(resolve));
    const RESOURCES = 'Total disk usage: 12G/57G\nCPU load (1 min average): 0.52\nMemory usage: 850Mi/3.8Gi\n';
    await answerDevices(page, (command, args) => {
      if (command === 'ssh_connect') return hold();
      if (command === 'disconnect_ssh') return { ok: 'SSH session disconnected' };
      const text = String(args.command);
      if (text.startsWith('df -h')) return hold();
      return { ok: 'KeltiRover-0042\n' };
    });
    const connection = card(page, 'Rover connection');
    const connecting = connection.getByRole('status');
    const refreshing = page.locator('.status-page > .flex .loader');
    const release = async (answer: DeviceAnswer) => {
      await expect.poll(() => held.length).toBe(1);
      held.shift()!(answer);
    };

    await page.getByPlaceholder('Rover password').fill('yard-secret');
    await page.getByPlaceholder('Rover password').press('Enter');
    await expect(connecting).toBeVisible();
    // The switch stays usable while the indicator turns.
    await expect(connection.getByRole('checkbox')).toBeEnabled();
    await page.screenshot({ path: `${SCREENSHOTS}/status-connecting.png` });
    await release({ ok: 'SSH Connected' });
    await expect(toast(page, 'SSH Connection successfully.')).toBeVisible();
    await expect(connecting).toHaveCount(0);
    await expect(connection.getByRole('heading')).toHaveText('KeltiRover-0042');

    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect(refreshing).toBeVisible();
    await expect(page.getByRole('button', { name: 'DeepClean' })).toBeEnabled();
    await release({ ok: RESOURCES });
    await expect(refreshing).toHaveCount(0);
    await expect(card(page, 'Disk').getByRole('heading')).toHaveText('12G / 57G');

    await connection.getByRole('checkbox').uncheck();
    await expect(connection.getByRole('heading')).toHaveText('N/A');
    const empty = [
      ['Disk', '-- / --'],
      ['CPU', '--'],
      ['Memory', '-- / --'],
    ] as const;
    for (const [name, text] of empty) await expect(card(page, name).getByRole('heading')).toHaveText(text);
  });
});
