// Toasts and device texts, through the harness build (the shipped console plus a probe page).
import type { Page } from '@playwright/test';
import { expect, openConsole, SCREENSHOTS, settled, test, type WifiNetwork } from './fixtures';

const raise = (page: Page, kind: 'success' | 'error', text: string) =>
  page.evaluate(([k, t]) => window.__harness?.toast(k as 'success' | 'error', t!), [kind, text]);
const toasts = (page: Page) => page.locator('.toast');

test.describe('toasts', () => {
  test('five raised within a second are all visible, stacked upward with the newest lowest', async ({
    page,
    servers,
  }) => {
    await openConsole(page, servers.harness);
    for (let i = 1; i <= 5; i++) {
      await raise(page, i % 2 ? 'success' : 'error', `Toast number ${i}`);
      await page.waitForTimeout(150);
    }
    await expect(toasts(page)).toHaveCount(5);
    await page.mouse.move(300, 300);
    await settled(page);
    await page.screenshot({ path: `${SCREENSHOTS}/five-toasts.png` });

    const boxes = await toasts(page).evaluateAll((elements) =>
      elements.map((element) => {
        const box = element.getBoundingClientRect();
        return { text: element.textContent?.trim(), top: box.top, bottom: box.bottom, right: box.right };
      }),
    );
    expect(boxes.map((box) => box.text)).toEqual([1, 2, 3, 4, 5].map((i) => `Toast number ${i}`));
    for (let i = 1; i < boxes.length; i++) expect(boxes[i]!.top).toBeGreaterThan(boxes[i - 1]!.bottom - 1);
    // Bottom right corner, inside a 2em (32 px) margin.
    expect(Math.round(boxes[4]!.right)).toBe(1280 - 32);
    expect(boxes[4]!.bottom).toBeLessThanOrEqual(800 - 32);
    expect(boxes[0]!.top).toBeGreaterThan(0);
    for (const toast of await toasts(page).all()) await expect(toast).toBeInViewport({ ratio: 1 });
    const colours = await toasts(page).evaluateAll((elements) =>
      elements.map((e) => getComputedStyle(e).backgroundColor),
    );
    expect(colours.slice(0, 2)).toEqual(['rgb(33, 136, 56)', 'rgb(220, 53, 69)']);
  });

  test('a toast lives about four seconds, longer while the pointer rests on it', async ({ page, servers }) => {
    await openConsole(page, servers.harness);
    // The newest stands lowest and nothing comes after it, so the pointer stays on it.
    await raise(page, 'error', 'Unattended toast');
    await raise(page, 'success', 'Hovered toast');
    await settled(page);
    await toasts(page).filter({ hasText: 'Hovered toast' }).hover();
    await page.waitForTimeout(5000);
    await expect(toasts(page)).toHaveText(['Hovered toast']);

    await page.mouse.move(300, 300);
    await expect(toasts(page)).toHaveCount(0, { timeout: 10_000 });
  });

  test('a click closes a toast; the empty toast area lets clicks through', async ({ page, servers }) => {
    await openConsole(page, servers.harness);
    await raise(page, 'success', 'A much longer toast text that makes the toast area wide');
    await raise(page, 'error', 'Short');
    await settled(page);
    const short = await toasts(page).nth(1).boundingBox();
    const wide = await toasts(page).nth(0).boundingBox();
    if (!short || !wide) throw new Error('toasts not laid out');
    // Left of the short toast, inside the area that the wide one stretched: nothing of ours.
    const hit = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x!, y!)?.closest('.toast-area, .toast')?.className ?? 'page',
      [wide.x + 10, short.y + short.height / 2],
    );
    expect(hit).toBe('page');

    await toasts(page).nth(1).click();
    await expect(toasts(page)).toHaveText(['A much longer toast text that makes the toast area wide']);
  });
});

test.describe('texts from devices and networks', () => {
  const hostile: WifiNetwork = {
    ssid: '<img src=x onerror="window.__pwned=1">',
    mac: 'AA:BB:CC:DD:EE:FF',
    channel: '6',
    signal_level: '-51',
    security: 'WPA2-Personal',
  };

  test('an SSID holding markup is shown as text and runs nothing', async ({ page, servers }) => {
    await openConsole(page, servers.harness, {
      networks: [hostile, { ...hostile, ssid: 'Yard <b>5G</b>' }],
      scanDelayMs: 300,
    });
    await page.getByRole('button', { name: 'WiFi Connection' }).first().click();
    const ssids = page.getByTestId('ssids').getByRole('listitem');
    await expect(ssids).toHaveText([hostile.ssid, 'Yard <b>5G</b>']);
    await expect(page.getByTestId('networks').locator('option')).toHaveText([
      'Select your WiFi',
      hostile.ssid,
      'Yard <b>5G</b>',
    ]);
    await page.getByTestId('networks').selectOption(hostile.ssid);
    await expect(page.getByPlaceholder('Input your WiFi name')).toHaveValue(hostile.ssid);
    await raise(page, 'error', hostile.ssid);
    await expect(toasts(page)).toHaveText([hostile.ssid]);

    expect(await page.locator('.page-body img, .page-body b, .toast img').count()).toBe(0);
    expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
    await page.mouse.move(300, 300);
    await page.screenshot({ path: `${SCREENSHOTS}/probe-page.png` });
  });

  test('the password field masks and reveals what was typed', async ({ page, servers }) => {
    await openConsole(page, servers.harness);
    await page.getByRole('button', { name: 'WiFi Connection' }).first().click();
    const field = page.getByPlaceholder('Input your WiFi password');
    await field.fill('s3cret');
    await expect(field).toHaveAttribute('type', 'password');
    await page.getByRole('button', { name: 'Show password' }).click();
    await expect(field).toHaveAttribute('type', 'text');
    await expect(field).toHaveValue('s3cret');
    await page.getByRole('button', { name: 'Hide password' }).click();
    await expect(field).toHaveAttribute('type', 'password');
  });
});
