// The rover's network pages in chromium, with a fake rover behind the fake host. The 4G and
// channel pages run in the loopback build (their relayed requests name the router there); the
// Wi-Fi connection page runs in the shipped console, as the harness build swaps it for a probe.
import type { Locator, Page } from '@playwright/test';
import { connectCommand } from '../src/rover/wifiJoin';
import { answerDevices, deviceCalls, relayed, type DeviceAnswer } from '../tests/fixtures/network/browserDevices';
import {
  button,
  card,
  colours,
  expect,
  menuItem,
  openConsole,
  SCREENSHOTS,
  settled,
  test,
  toast,
  type WifiNetwork,
} from './fixtures';

const COLOURS = {
  success: ['rgb(233, 249, 238)', 'rgb(35, 127, 84)'],
  danger: ['rgb(255, 239, 239)', 'rgb(214, 39, 45)'],
  info: ['rgb(237, 246, 255)', 'rgb(0, 112, 210)'],
  bw: ['rgb(240, 240, 240)', 'rgb(33, 33, 33)'],
};

const roverItem = (page: Page, text: string) => menuItem(page, 'Rover', text);

/** A promise the test settles when it chooses, to hold a request in flight. */
function held(): { answer: Promise<DeviceAnswer>; give: (answer: DeviceAnswer) => void } {
  let give!: (answer: DeviceAnswer) => void;
  const answer = new Promise<DeviceAnswer>((resolve) => (give = resolve));
  return { answer, give };
}

test.describe('rover network pages', () => {
  test('4G: open, with the busy indicator while the router answers', async ({ page, servers }) => {
    await openConsole(page, servers.harness);
    const hold = held();
    await answerDevices(page, (_command, args) => {
      expect(relayed(String(args.command))).toBe('{"cmd1":{"com":"ifname@lte","ab":"status","op":"=","v":"enable"}}');
      return hold.answer;
    });
    await roverItem(page, '4G Connection').click();
    const badge = card(page).locator('.badge');
    await expect(card(page).locator('.status-info')).toHaveText(
      'In case you cannot link Kelti at the first time, or your RTK signal is not always strong, you should open 4G to enable data on your Kelti. This is the same step as on your Kelti-app.',
    );
    await expect(badge).toHaveText('Turned Off');
    expect(await colours(badge)).toEqual(COLOURS.bw);
    await page.screenshot({ path: `${SCREENSHOTS}/rover-4g-first.png` });

    await button(page, 'Open 4G').click();
    await expect(button(page, 'Open 4G')).toBeDisabled();
    await expect(button(page, 'Check')).toBeDisabled();
    await expect(card(page).locator('.loader')).toBeVisible();
    await page.screenshot({ path: `${SCREENSHOTS}/rover-4g-busy.png` });

    hold.give({ ok: '{"cmd1":{"ifname@lte":{"status":"valid","inuse":"enable"}}}\n' });
    await expect(badge).toHaveText('Turned On');
    expect(await colours(badge)).toEqual(COLOURS.success);
    await expect(toast(page, 'Open 4G successfully.')).toBeVisible();
    await expect(card(page).locator('.loader')).toHaveCount(0);
    await expect(button(page, 'Check')).toBeEnabled();
    await settled(page);
    await page.screenshot({ path: `${SCREENSHOTS}/rover-4g-on.png` });
  });

  test('Wi-Fi channel: a good channel stays on showing, a 5 GHz one is moved; the reply picks the toast', async ({
    page,
    servers,
    diagnostics,
  }) => {
    // Pins the draw: 0.5 gives channel 6, and every later draw too.
    await page.addInitScript(() => (Math.random = () => 0.5));
    await openConsole(page, servers.harness);
    const requests: string[] = [];
    let channel = '9';
    let setAnswer = '{"error":"busy"}';
    await answerDevices(page, (_command, args) => {
      const request = relayed(String(args.command))!;
      requests.push(request);
      if (request.includes('"ab":"channel"')) return { ok: setAnswer };
      return { ok: `{"cmd1":{"channel":"${channel}"}}\n` };
    });
    const READ = '{ "cmd1": { "com":"wifi@n"}}';
    await roverItem(page, 'WiFi Channel').click();
    const badge = card(page).locator('.badge');
    await expect(toast(page, 'Check WiFi Channel successfully.')).toBeVisible();
    // Channel 9 is good: the laptop on the hotspot stays connected.
    expect(requests).toEqual([READ]);
    await expect(badge).toHaveText('unknown');

    channel = '36';
    await button(page, 'Check').click();
    await expect(badge).toHaveText('6');
    await expect(button(page, 'Check')).toBeEnabled();
    expect(requests).toEqual([READ, READ, '{"cmd1":{"com":"wifi@n","ab":"channel", "op":"=","v":"6" }}', READ]);
    // Moved by a check: no colour of its own yet.
    expect(await colours(badge)).toEqual(COLOURS.bw);

    await button(page, 'Switch Channel').click();
    await expect(toast(page, 'Switch WiFi Channel failed.')).toBeVisible();
    await expect(badge).toHaveClass(/\bbw\b/);
    expect(await diagnostics.consume(/Command execution failed:/)).toEqual([
      'console: Command execution failed: the device answered, but the action did not take effect',
    ]);
    setAnswer = '{"result":"true"}';
    await button(page, 'Switch Channel').click();
    await expect(toast(page, 'Switch WiFi Channel successfully.')).toBeVisible();
    await expect(badge).toHaveClass(/success/);
    expect(await colours(badge)).toEqual(COLOURS.success);
    await settled(page);
    await page.screenshot({ path: `${SCREENSHOTS}/rover-wifi-channel.png` });
  });

  test('Wi-Fi connection: pick, join, refresh and a failed status', async ({ page, servers, diagnostics }) => {
    const networks: WifiNetwork[] = [
      { ssid: 'Kelti-rover', mac: '02:00:00:00:00:01', channel: '6', signal_level: '-51', security: 'WPA2-Personal' },
      {
        ssid: '<b>Garden</b> "5G"',
        mac: '02:00:00:00:00:02',
        channel: '36',
        signal_level: '-70',
        security: 'WPA2-Personal',
      },
      { ssid: 'Kelti-rover', mac: '02:00:00:00:00:03', channel: '11', signal_level: '-80', security: 'WPA2-Personal' },
    ];
    await openConsole(page, servers.dist, { networks });
    let statusAnswer: DeviceAnswer = { err: 'SSH session not initialized' };
    let joinAnswer: DeviceAnswer = { ok: "Device 'wlan0' successfully activated\ndefault via 127.88.0.1 metric 49\n" };
    await answerDevices(page, (_command, args) => (args.command === 'ip route' ? statusAnswer : joinAnswer));
    await roverItem(page, 'WiFi Connection').click();
    const badge = card(page).locator('.badge');
    const select = card(page).getByRole('combobox');
    await expect(badge).toHaveText('Disconnected');
    expect(await colours(badge)).toEqual(COLOURS.danger);
    await expect(select.locator('option')).toHaveText([
      'Select your WiFi',
      'Kelti-rover',
      '<b>Garden</b> "5G"',
      'Kelti-rover',
    ]);

    // The fields stand 24, 16, 16 and 24 px apart, as laid out.
    const box = async (locator: Locator) => (await locator.boundingBox())!;
    const status = await box(badge.locator('..'));
    const list = await box(select);
    const name = await box(page.getByPlaceholder('Input your WiFi name'));
    const password = await box(card(page).locator('.password-field'));
    const buttons = await box(button(page, 'Connect'));
    const gap = (above: { y: number; height: number }, below: { y: number }) =>
      Math.round(below.y - (above.y + above.height));
    expect([gap(status, list), gap(list, name), gap(name, password), gap(password, buttons)]).toEqual([24, 16, 16, 24]);
    expect(list.width).toBe(256);
    expect(list.height).toBe(48);
    await page.screenshot({ path: `${SCREENSHOTS}/rover-wifi-connection-first.png` });

    await select.selectOption({ index: 2 });
    await expect(page.getByPlaceholder('Input your WiFi name')).toHaveValue('<b>Garden</b> "5G"');
    const passwordField = page.getByPlaceholder('Input your WiFi password');
    await passwordField.fill("it's $ecret");
    await expect(passwordField).toHaveAttribute('type', 'password');
    await button(page, 'Show password').click();
    await expect(passwordField).toHaveAttribute('type', 'text');
    await button(page, 'Connect').click();
    await expect(toast(page, 'Connect WiFi successfully.')).toBeVisible();
    await expect(badge).toHaveText('Connected');
    expect(await colours(badge)).toEqual(COLOURS.success);
    expect((await deviceCalls(page)).map((call) => call.args.command)).toEqual([
      connectCommand('<b>Garden</b> "5G"', "it's $ecret"),
    ]);
    await settled(page);
    await page.screenshot({ path: `${SCREENSHOTS}/rover-wifi-connection-connected.png` });

    await button(page, 'Refresh List').click();
    await expect(badge).toHaveText('List refreshed');
    expect(await colours(badge)).toEqual(COLOURS.info);

    await button(page, 'Get WiFi Status').click();
    await expect(toast(page, 'Get WiFi status failed.')).toBeVisible();
    await expect(badge).toHaveText('List refreshed');
    await expect
      .poll(() => diagnostics.consume(/Command execution failed:/))
      .toEqual(['console: Command execution failed: SSH session not initialized']);
    statusAnswer = { ok: '127.66.0.0/24 dev eth0 proto kernel scope link\n' };
    await button(page, 'Get WiFi Status').click();
    await expect(badge).toHaveText('Disconnected');
    await expect(toast(page, 'Get WiFi status successfully.')).toBeVisible();
    await settled(page);
    await page.screenshot({ path: `${SCREENSHOTS}/rover-wifi-connection-status.png` });

    // A join the rover refused: no default route after it, so no "successfully" beside the red badge.
    joinAnswer = { ok: "Error: No network with SSID 'Garden' found.\n" };
    await button(page, 'Connect').click();
    await expect(toast(page, 'Connect WiFi failed.')).toBeVisible();
    await expect(badge).toHaveText('Disconnected');
    await expect(toast(page, 'Connect WiFi successfully.')).toHaveCount(0);
    expect(await diagnostics.consume(/Command execution failed:/)).toEqual([
      'console: Command execution failed: the device answered, but the action did not take effect',
    ]);
  });
});
