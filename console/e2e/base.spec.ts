// The base station's pages in chromium (loopback build), with a fake router behind the fake host.
import type { Page } from '@playwright/test';
import { DEMO_ROUTER } from '../tests/fixtures/demoEndpoints';
import { answerDevices, deviceCalls } from '../tests/fixtures/network/browserDevices';
import { button, card, colours, expect, menuItem, openConsole, SCREENSHOTS, settled, test, toast } from './fixtures';

const baseItem = (page: Page, text: string) => menuItem(page, 'Base', text);
const messages = async (page: Page) => (await deviceCalls(page)).map((call) => call.args.message);

test.describe('base station pages', () => {
  test('Wi-Fi: list, pick, join and status straight to the router', async ({ page, servers }) => {
    await openConsole(page, servers.harness);
    await answerDevices(page, (command, args) => {
      expect([command, args.ip, args.port]).toEqual(['socket_send_message', DEMO_ROUTER.host, DEMO_ROUTER.port]);
      const message = String(args.message);
      if (message.includes('aplist')) {
        return {
          ok: JSON.stringify({
            cmd: {
              '1': { ssid: 'Barn <i>2.4G</i>', secure: 4, wpa_encrypt: 'tkip' },
              '0': { ssid: 'Farmhouse', secure: 3, wpa_encrypt: true },
              '2': { ssid: 'Café', wpa_encrypt: 'aes' },
            },
          }),
        };
      }
      return { ok: '{"cmd":{"status":"up"}}' };
    });
    await baseItem(page, 'WiFi Connection').click();
    const badge = card(page).locator('.badge');
    const select = card(page).getByRole('combobox');
    await expect(card(page).locator('.status-info')).toContainText('1、In case you cannot link Kelti');
    await expect(card(page).locator('.status-info .pl-8')).toHaveText([
      '2、Your laptop is connected to the Kelti-base WiFi before configuring base.',
      '3、Configuring base network will take some time, please be patient.',
    ]);
    await expect(badge).toHaveText('Disconnected');
    expect(await colours(badge)).toEqual(['rgb(255, 239, 239)', 'rgb(214, 39, 45)']);
    await expect(select.locator('option')).toHaveText(['Select your WiFi']);
    await page.screenshot({ path: `${SCREENSHOTS}/base-wifi-first.png` });

    await button(page, 'Refresh List').click();
    await expect(toast(page, 'Refresh List successfully.')).toBeVisible();
    await expect(select.locator('option')).toHaveText(['Select your WiFi', 'Farmhouse', 'Barn <i>2.4G</i>', 'Café']);
    await expect(badge).toHaveText('Disconnected');

    await select.selectOption({ index: 1 });
    await expect(page.getByPlaceholder('Input your WiFi name')).toHaveValue('Farmhouse');
    await page.getByPlaceholder('Input your WiFi password').fill('hay "bale"');
    await button(page, 'Connect').click();
    await expect(toast(page, 'Connect WiFi successfully.')).toBeVisible();
    await expect(badge).toHaveText('Connected');
    expect(await colours(badge)).toEqual(['rgb(233, 249, 238)', 'rgb(35, 127, 84)']);

    await button(page, 'Get WiFi Status').click();
    await expect(toast(page, 'Get WiFi status successfully.')).toBeVisible();
    expect(await messages(page)).toEqual([
      '{"cmd":{"com":"ifname@wisp","op":"aplist"}}',
      '{"cmd":{"com":"ifname@wisp","op":"|","v":{"peer":"Farmhouse","wpa_key":"hay \\"bale\\"","wpa_encrypt":true,"secure":3}}}',
      '{"cmd":{"com":"ifname@wisp","op":"status"}}',
    ]);
    await page.mouse.move(700, 600);
    await settled(page);
    await page.screenshot({ path: `${SCREENSHOTS}/base-wifi-connected.png` });
  });

  test('4G: the toggle follows the state; a failed exchange keeps it', async ({ page, servers, diagnostics }) => {
    await openConsole(page, servers.harness);
    let reachable = true;
    let refuses = false;
    await answerDevices(page, (_command, args) => {
      if (!reachable) return { err: 'Failed to connect to server: connection timed out' };
      if (refuses) return { ok: '{"cmd1":{"error":"no SIM card"}}' };
      const message = String(args.message);
      return {
        ok: `{"cmd1":{"ifname@lte":{"status":"valid","inuse":"${message.includes('disable') ? 'disable' : 'enable'}"}}}`,
      };
    });
    await baseItem(page, '4G Connection').click();
    const badge = card(page).locator('.badge');
    await expect(badge).toHaveText('Turned Off');
    expect(await colours(badge)).toEqual(['rgb(240, 240, 240)', 'rgb(33, 33, 33)']);
    await page.screenshot({ path: `${SCREENSHOTS}/base-4g-first.png` });

    await button(page, 'Open 4G').click();
    await expect(badge).toHaveText('Turned On');
    await expect(button(page, 'Close 4G')).toBeEnabled();
    await expect(toast(page, 'Open 4G successfully.')).toBeVisible();

    reachable = false;
    await button(page, 'Close 4G').click();
    await expect(toast(page, 'Close 4G failed.')).toBeVisible();
    await expect(badge).toHaveText('Turned On');
    await expect
      .poll(() => diagnostics.consume(/Command execution failed:/))
      .toEqual(['console: Command execution failed: Failed to connect to server: connection timed out']);
    await settled(page);
    await page.screenshot({ path: `${SCREENSHOTS}/base-4g-on.png` });

    reachable = true;
    await button(page, 'Close 4G').click();
    await expect(toast(page, 'Close 4G successfully.')).toBeVisible();
    await expect(badge).toHaveText('Turned Off');
    await expect(button(page, 'Open 4G')).toBeVisible();

    // A router that answers but leaves 4G off: the badge and the toast both say so.
    refuses = true;
    await button(page, 'Open 4G').click();
    await expect(toast(page, 'Open 4G failed.')).toBeVisible();
    await expect(badge).toHaveText('Turned Off');
    expect(await diagnostics.consume(/Command execution failed:/)).toEqual([
      'console: Command execution failed: the device answered, but the action did not take effect',
    ]);
    expect(await messages(page)).toEqual([
      '{"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"enable"}}',
      '{"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"disable"}}',
      '{"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"disable"}}',
      '{"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"enable"}}',
    ]);
  });
});
