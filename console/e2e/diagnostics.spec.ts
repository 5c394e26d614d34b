// Diagnostics a technician opens on purpose, in chromium: the real entry point forwards what the
// page writes to its diagnostic console to the host (from before the console's own scripts run,
// and again after a reload), and the Diagnostics view reads the host's log back, runs the
// connection check and saves the support file, by pointer and by keyboard alone.
import { mkdirSync } from 'node:fs';
import type { Page } from '@playwright/test';
import type { CheckStep } from '../src/native/client';
import { expect, menuItem, shownPage, test } from './fixtures';
import { MessageHost } from './messageHost';

// Where the pictures of the view go for a person to look at.
const SCREENS = process.env.KELTI_SCREENS ?? '/work/screens';

const title = (page: Page) => page.getByRole('heading', { level: 1 });
const view = (page: Page) => page.getByRole('region', { name: 'Diagnostics' });
const logBox = (page: Page) => view(page).getByRole('log', { name: 'Log' });
const logTexts = (page: Page) => logBox(page).locator('.text');
const footerLink = (page: Page) => page.locator('footer').getByRole('button', { name: 'Diagnostics' });

const SCAN_FAILURE = 'Wi-Fi scan failed: no wireless interface';

/** Opens the console (loopback build) with the real entry point and a start-up scan that fails. */
async function openWithHost(page: Page, url: string): Promise<MessageHost> {
  const host = new MessageHost(page);
  host.commands.get_wifi_networks = () => ({ err: SCAN_FAILURE });
  host.log('info', 'program', 'kelti tool started');
  await host.open(url);
  return host;
}

const STEPS: CheckStep[] = [
  { name: 'wifi', title: 'Laptop Wi-Fi', verdict: 'skipped', text: 'The devices run on this computer.' },
  { name: 'rover_reach', title: 'Rover reachable', verdict: 'ok', text: 'The rover answered at 127.0.0.1:2222.' },
  {
    name: 'rover_ssh',
    title: 'Rover SSH server',
    verdict: 'warning',
    text: 'The rover shows a host key that is not trusted yet. Trust it on the Status page when you connect.',
  },
  {
    name: 'rover_session',
    title: 'Rover session',
    verdict: 'skipped',
    text: 'No session is held. Connect to the rover on the Status page first.',
  },
  {
    name: 'router',
    title: 'Network router',
    verdict: 'failed',
    text: 'The router did not answer on 127.0.0.1:22220. Restart the base station and check again.',
  },
];

test.describe('the page’s diagnostic console reaches the host', () => {
  test('every console method, the start-up scan’s failure before any page code ran, and again after a reload', async ({
    page,
    servers,
    diagnostics,
  }) => {
    const shown: string[] = [];
    page.on('console', (message) => shown.push(`${message.type()}: ${message.text()}`));
    const host = await openWithHost(page, servers.harness);
    const scanLine = ['error', `Error scanning for WiFi networks: ${SCAN_FAILURE}`];
    await expect.poll(() => host.pageLines()).toContainEqual(scanLine);

    await page.evaluate(() => {
      console.error('Command execution failed:', 'SSH session not initialized');
      console.warn('kelti bridge: dropped an answer that no call is waiting for');
      console.info('Support file saved:', '/home/tech/kelti-tool-support.txt');
      console.log('Received data:', { ssid: 'Yard', channel: 6 }, 42);
    });
    const methods: [string, string][] = [
      ['error', 'Command execution failed: SSH session not initialized'],
      ['warn', 'kelti bridge: dropped an answer that no call is waiting for'],
      ['info', 'Support file saved: /home/tech/kelti-tool-support.txt'],
      ['log', 'Received data: {"ssid":"Yard","channel":6} 42'],
    ];
    await expect.poll(() => host.pageLines().slice(-4)).toEqual(methods);
    // The browser's own console still has every line (and writes objects its own way).
    expect(shown.filter((line) => /^(error: Command|warning: kelti|info: Support|log: Received)/.test(line))).toEqual([
      'error: Command execution failed: SSH session not initialized',
      'warning: kelti bridge: dropped an answer that no call is waiting for',
      'info: Support file saved: /home/tech/kelti-tool-support.txt',
      expect.stringMatching(/^log: Received data: \{.*Yard.*\} 42$/),
    ]);

    const firstToken = host.messages[0]!.token;
    await page.reload();
    await expect(title(page)).toHaveText('Status');
    await expect.poll(() => host.pageLines().filter((line) => line[1] === scanLine[1])).toHaveLength(2);
    const after = host.messages.filter((message) => message.kind === 'log').at(-1)!;
    expect(after.token).not.toBe(firstToken);
    await diagnostics.consume(/Error scanning for WiFi networks|Command execution failed/);
  });
});

test.describe('the Diagnostics view', () => {
  test('opens from the footer bar and with Ctrl+Shift+D, shows the log, and gives the page back as it was', async ({
    page,
    servers,
    diagnostics,
  }) => {
    const host = await openWithHost(page, servers.harness);
    const password = page.getByPlaceholder('Rover password');
    await password.fill('typed before');

    await footerLink(page).click();
    await expect(title(page)).toHaveText('Diagnostics');
    await expect(page.locator('nav [aria-current="page"]')).toHaveCount(0);
    await expect(view(page)).toBeFocused();
    await expect(logTexts(page)).toContainText([
      'kelti tool started',
      `Error scanning for WiFi networks: ${SCAN_FAILURE}`,
    ]);
    const scanLine = logBox(page).locator('li', { hasText: 'Error scanning' });
    await expect(scanLine.locator('.level')).toHaveText(/^error\s*$/);
    await expect(scanLine.locator('.source')).toHaveText(/^page\s*$/);
    await expect(scanLine.locator('.time')).toHaveText(/^(\d{4}-\d{2}-\d{2} )?\d{2}:\d{2}:\d{2}\.\d{3}$/);

    // New lines come in while the view is open.
    host.log('warning', 'ssh', 'host key for 127.0.0.1:2222 changed');
    await expect(logTexts(page).last()).toHaveText('host key for 127.0.0.1:2222 changed');
    await view(page).getByText('Errors and warnings').click();
    await expect(logTexts(page)).toHaveText([
      `Error scanning for WiFi networks: ${SCAN_FAILURE}`,
      'host key for 127.0.0.1:2222 changed',
    ]);

    await page.keyboard.press('Escape');
    await expect(title(page)).toHaveText('Status');
    await expect(footerLink(page)).toBeFocused();
    await expect(password).toHaveValue('typed before');

    await password.focus();
    await page.keyboard.press('Control+Shift+D');
    await expect(title(page)).toHaveText('Diagnostics');
    await page.getByRole('button', { name: 'Back to Status' }).click();
    await expect(title(page)).toHaveText('Status');
    await expect(password).toBeFocused();
    await expect(shownPage(page).getByRole('checkbox', { name: 'Connect Kelti' })).not.toBeChecked();
    await diagnostics.consume(/Error scanning for WiFi networks/);
  });

  // The page body scrolls for the pages and the view alike; neither loses its place to the other.
  test('at 800 × 600 the page is where it was scrolled to when the view closes', async ({
    page,
    servers,
    diagnostics,
  }) => {
    await page.setViewportSize({ width: 800, height: 600 });
    await openWithHost(page, servers.harness);
    await menuItem(page, 'Base', 'WiFi Connection').click();
    const body = page.locator('.page-body');
    const scrolled = await body.evaluate((element) => {
      element.scrollTo(0, element.scrollHeight);
      return element.scrollTop;
    });
    expect(scrolled).toBeGreaterThan(0);
    await page.keyboard.press('Control+Shift+D');
    await expect(title(page)).toHaveText('Diagnostics');
    expect(await body.evaluate((element) => element.scrollTop)).toBe(0);
    await body.evaluate((element) => element.scrollTo(0, 100));
    await page.keyboard.press('Escape');
    await expect(title(page)).toHaveText('Base WiFi Connection');
    expect(await body.evaluate((element) => element.scrollTop)).toBe(scrolled);
    await page.keyboard.press('Control+Shift+D');
    await expect(title(page)).toHaveText('Diagnostics');
    expect(await body.evaluate((element) => element.scrollTop)).toBe(100);
    await diagnostics.consume(/Error scanning for WiFi networks|Command execution failed/);
  });

  test('follows the log at its end, and stays where the reader scrolled up to', async ({
    page,
    servers,
    diagnostics,
  }) => {
    const host = await openWithHost(page, servers.harness);
    for (let i = 1; i <= 60; i++) host.log('info', 'router', `Received data: reply ${i}`);
    await page.keyboard.press('Control+Shift+D');
    await expect(logTexts(page).last()).toHaveText('Received data: reply 60');
    const atEnd = () =>
      logBox(page).evaluate((box) => Math.abs(box.scrollHeight - box.scrollTop - box.clientHeight) <= 4);
    await expect.poll(atEnd).toBe(true);

    host.log('info', 'router', 'Received data: reply 61');
    await expect(logTexts(page).last()).toHaveText('Received data: reply 61');
    await expect.poll(atEnd).toBe(true);

    await logBox(page).evaluate((box) => box.scrollTo(0, 0));
    host.log('info', 'router', 'Received data: reply 62');
    await expect(logTexts(page).last()).toHaveText('Received data: reply 62');
    expect(await logBox(page).evaluate((box) => box.scrollTop)).toBe(0);
    await diagnostics.consume(/Error scanning for WiFi networks/);
  });

  test('by keyboard alone: open, check the connection, choose a filter, copy, close', async ({
    page,
    context,
    servers,
    diagnostics,
  }) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const host = await openWithHost(page, servers.harness);
    let finish!: () => void;
    const answered = new Promise<void>((resolve) => (finish = resolve));
    host.commands.check_connection = async () => {
      await answered;
      return { ok: { steps: STEPS } };
    };

    await page.keyboard.press('Control+Shift+D');
    await expect(view(page)).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(view(page).getByRole('button', { name: 'Check connection' })).toBeFocused();
    await page.keyboard.press('Enter');
    await expect(view(page).getByRole('status', { name: 'Checking the connection…' })).toBeVisible();
    await expect(view(page).getByRole('button', { name: 'Check connection' })).toBeDisabled();
    finish();
    const steps = view(page).locator('.step');
    await expect(steps).toHaveCount(5);
    await expect(steps.locator('.verdict')).toHaveText(['– Skipped', '✓ OK', '! Warning', '– Skipped', '✕ Failed']);
    await expect(steps.nth(4)).toContainText('Network router');
    await expect(steps.nth(4)).toContainText('Restart the base station and check again.');

    // The check was given the pages' own addresses and texts.
    const check = host.messages.find((message) => message.cmd === 'check_connection');
    expect(check?.args).toMatchObject({
      rover_ip: '127.0.0.1',
      router_request: '{"cmd1":{"com":"network@frame","op":"status"}}',
      on_this_computer: true,
    });

    // Save, Copy, the filter and the log itself: each the next stop of the Tab key.
    await page.keyboard.press('Tab');
    await expect(view(page).getByRole('button', { name: 'Save support file…' })).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(view(page).getByRole('button', { name: 'Copy' })).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(view(page).getByRole('radio', { name: 'Everything' })).toBeFocused();
    await page.keyboard.press('ArrowRight');
    await expect(view(page).getByRole('radio', { name: 'Errors and warnings' })).toBeChecked();
    await expect(logTexts(page)).toHaveText([`Error scanning for WiFi networks: ${SCAN_FAILURE}`]);
    await page.keyboard.press('Tab');
    await expect(logBox(page)).toBeFocused();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await expect(view(page).getByRole('button', { name: 'Copy' })).toBeFocused();
    await page.keyboard.press('Enter');
    await expect(page.locator('.toast', { hasText: 'Log copied.' })).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toMatch(
      /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} error {3}page {4}Error scanning for WiFi networks: .*\n$/,
    );

    await page.keyboard.press('Escape');
    await expect(title(page)).toHaveText('Status');
    await diagnostics.consume(/Error scanning for WiFi networks/);
  });

  test('saves the support file: a toast for a file written, none for Cancel, an error toast for a failure', async ({
    page,
    servers,
    diagnostics,
  }) => {
    const host = await openWithHost(page, servers.harness);
    await footerLink(page).click();
    const save = view(page).getByRole('button', { name: 'Save support file…' });
    const toasts = page.locator('.toast');

    host.saveSupportFile = () => ({ ok: null });
    await save.click();
    await expect.poll(() => host.messages.filter((message) => message.kind === 'save_support_file')).toHaveLength(1);
    await expect(save).toBeEnabled();
    await expect(toasts).toHaveCount(0);

    host.saveSupportFile = () => ({ ok: '/home/tech/Documents/kelti-tool-support-20250314-092600.txt' });
    await save.click();
    await expect(toasts).toHaveText(['Support file saved.']);
    await expect(toasts.first()).toHaveClass(/success/);

    host.saveSupportFile = () => ({ err: 'Permission denied' });
    await save.click();
    await expect(toasts.last()).toHaveText('Support file could not be saved.');
    await expect(toasts.last()).toHaveClass(/error/);
    await expect(logTexts(page).last()).toHaveText('Failed to save the support file: Permission denied');
    await diagnostics.consume(/Error scanning for WiFi networks|Failed to save the support file: Permission denied/);
  });

  for (const size of [
    { width: 800, height: 600 },
    { width: 1280, height: 800 },
  ]) {
    test(`at ${size.width} × ${size.height}: every control within reach, nothing wider than the window`, async ({
      page,
      servers,
      diagnostics,
    }) => {
      await page.setViewportSize(size);
      const host = await openWithHost(page, servers.harness);
      host.commands.check_connection = () => ({ ok: { steps: STEPS } });
      host.log('info', 'ssh', 'connecting to 127.0.0.1:2222 as firefly');
      host.log('info', 'ssh', 'host key ssh-ed25519 SHA256:Zq3o2G3kq9y5yQ0mM8o2qZ7l1q3xY4b6Vx0cXkD7f2E, trusted');
      host.log('error', 'ssh', 'connect to 127.0.0.1:2222 failed: connection timed out');
      host.log('info', 'router', 'Received data: {"cmd1":{"ifname@lte":{"status":"valid","inuse":"enable"}}}');
      await menuItem(page, 'Rover', 'WiFi Connection').click();
      await footerLink(page).click();
      await view(page).getByRole('button', { name: 'Check connection' }).click();
      await expect(view(page).locator('.step')).toHaveCount(5);
      await expect(logTexts(page).last()).toHaveText(/Received data/);
      await page.mouse.move(size.width - 1, 1);

      mkdirSync(SCREENS, { recursive: true });
      await page.screenshot({ path: `${SCREENS}/diagnostics-${size.width}x${size.height}.png` });
      await page.locator('.page-body').evaluate((body) => body.scrollTo(0, body.scrollHeight));
      await page.screenshot({ path: `${SCREENS}/diagnostics-${size.width}x${size.height}-end.png` });

      const problems = await page.evaluate(() => {
        const found: string[] = [];
        const controls = document.querySelectorAll<HTMLElement>(
          '.title-bar button, .diagnostics :is(button, input, [tabindex="0"]), footer button',
        );
        for (const control of controls) {
          control.scrollIntoView({ block: 'nearest' });
          const box = control.getBoundingClientRect();
          const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
          const hit = document.elementFromPoint(x, y);
          if (!hit || !(control.contains(hit) || hit.contains(control)) || x >= innerWidth || y >= innerHeight) {
            found.push(`${control.textContent?.trim() || control.getAttribute('aria-label')} is out of reach`);
          }
        }
        for (const element of document.querySelectorAll<HTMLElement>('.diagnostics *')) {
          if (element.getBoundingClientRect().right > innerWidth + 0.5) found.push(`${element.className} is too wide`);
        }
        return found;
      });
      expect(problems).toEqual([]);
      await diagnostics.consume(/Error scanning for WiFi networks/);
    });
  }
});
