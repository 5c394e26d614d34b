// The Diagnostics view on the real native commands (kelti-bridge) with kelti-sim as the rover and
// the base station: the connection check's steps as the host finds them, and the host's own log.
import type { Page } from '@playwright/test';
import { menuItem, SCREENSHOTS } from './fixtures';
import { expect, SIM_PASSWORD, SIM_THING_NAME, test } from './native/rig';

// The check itself is bounded at about 20 s; the machine is small and shared.
const ANSWER = { timeout: 40_000 };
const STEP_NAMES = ['wifi', 'rover_reach', 'rover_ssh', 'rover_session', 'router'];

const view = (page: Page) => page.getByRole('region', { name: 'Diagnostics' });
const steps = (page: Page) => view(page).locator('.step');

/** Runs the check from the view and answers its steps' verdicts, as the view shows them. */
async function check(page: Page): Promise<string[]> {
  await page.keyboard.press('Control+Shift+D');
  await view(page).getByRole('button', { name: 'Check connection' }).click();
  await expect(view(page).getByRole('button', { name: 'Check connection' })).toBeEnabled(ANSWER);
  await expect(steps(page)).toHaveCount(STEP_NAMES.length);
  expect(await steps(page).evaluateAll((items) => items.map((item) => item.getAttribute('data-step')))).toEqual(
    STEP_NAMES,
  );
  return (await steps(page).locator('.verdict').allTextContents()).map((text) => text.replace(/\s+/g, ' ').trim());
}

test.describe('Diagnostics on the native commands', () => {
  test('a new rover is a warning until its key is trusted; connected, every road is clear; the host’s log is shown', async ({
    page,
    servers,
    native,
    diagnostics,
  }) => {
    test.setTimeout(120_000);
    const rover = await native.simulator();
    await native.open(servers.harness, { rover });

    // On this computer, so the laptop's Wi-Fi is skipped; the router is asked directly.
    expect(await check(page)).toEqual(['– Skipped', '✓ OK', '! Warning', '– Skipped', '✓ OK']);
    const log = view(page).getByRole('log', { name: 'Log' });
    await expect(log.locator('.source', { hasText: 'program' }).first()).toBeVisible();

    await page.keyboard.press('Escape');
    await menuItem(page, 'Rover', 'Status').click();
    await page.getByPlaceholder('Rover password').fill(SIM_PASSWORD);
    await page.getByRole('checkbox', { name: 'Connect Kelti' }).check();
    await expect(page.getByRole('region', { name: 'Rover connection' }).locator('.badge')).toHaveText(
      SIM_THING_NAME,
      ANSWER,
    );
    expect(await check(page)).toEqual(['– Skipped', '✓ OK', '✓ OK', '✓ OK', '✓ OK']);
    await expect(log.locator('.source', { hasText: 'ssh' }).first()).toBeVisible();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: `${SCREENSHOTS}/diagnostics-native-checked.png` });
    // The first connect met the unknown key, which the page logs as any failed connect.
    await diagnostics.consume(/Error connecting to SSH: Unknown host key/);
  });

  test('a rover whose SSH port refuses fails at its first step, and the steps after it are skipped', async ({
    page,
    servers,
    native,
  }) => {
    test.setTimeout(90_000);
    const rover = await native.simulator('--ssh-fault', 'refuse');
    await native.open(servers.harness, { rover });
    expect(await check(page)).toEqual(['– Skipped', '✕ Failed', '– Skipped', '– Skipped', '✓ OK']);
    await expect(steps(page).nth(1)).toContainText(String(rover.ssh));
  });
});
