// The console as shipped (dist/), with a fake host.
import { expect, openConsole, SCREENSHOTS, test } from './fixtures';
import type { Locator, Page } from '@playwright/test';

const ROVER = ['Status', 'WiFi Channel', 'WiFi Connection', '4G Connection', 'Firmware Update'];
const BASE = ['WiFi Connection', '4G Connection'];

const categoryItems = (page: Page, category: 'Rover' | 'Base'): Locator =>
  page.locator('nav .category', { hasText: category }).locator('xpath=following-sibling::ul[1]').getByRole('button');
const title = (page: Page) => page.getByRole('heading', { level: 1 });
const pageBody = (page: Page) => page.locator('.page-body');
// Pages that read the rover when shown log their failure: this fake host has no rover.
const NO_ROVER = /^console: Command execution failed: command execute_ssh_command not found$/;

async function windowScroll(page: Page): Promise<[number, number]> {
  // One frame later, so the lock's scroll handler has run.
  return page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => resolve([window.scrollX, window.scrollY]))),
  );
}

test.describe('frame', () => {
  test('menu texts, titles and the selected item', async ({ page, servers, diagnostics }) => {
    await openConsole(page, servers.dist);
    await expect(page).toHaveTitle('Kelti Tool');
    await expect(page.locator('html')).toHaveAttribute('lang', 'en');
    await expect(categoryItems(page, 'Rover')).toHaveText(ROVER);
    await expect(categoryItems(page, 'Base')).toHaveText(BASE);
    await expect(page.locator('[aria-current="page"]')).toHaveText(['Status']);
    await expect(page.locator('footer')).toHaveText(/kelti tool \d+\.\d+\.\d+/);
    await page.screenshot({ path: `${SCREENSHOTS}/start.png` });

    const expectedTitles: [Locator, string][] = [
      [categoryItems(page, 'Rover').nth(1), 'WiFi Channel'],
      [categoryItems(page, 'Rover').nth(2), 'WiFi Connection'],
      [categoryItems(page, 'Rover').nth(3), '4G Connection'],
      [categoryItems(page, 'Rover').nth(4), 'Firmware Update'],
      [categoryItems(page, 'Base').nth(0), 'Base WiFi Connection'],
      [categoryItems(page, 'Base').nth(1), 'Base 4G Connection'],
      [categoryItems(page, 'Rover').nth(0), 'Status'],
    ];
    for (const [item, expected] of expectedTitles) {
      await item.click();
      await expect(title(page)).toHaveText(expected);
      await expect(page.locator('[aria-current="page"]')).toHaveCount(1);
      await expect(item).toHaveAttribute('aria-current', 'page');
    }

    await categoryItems(page, 'Base').nth(0).click();
    await expect(categoryItems(page, 'Rover').nth(2)).not.toHaveAttribute('aria-current', 'page');
    await categoryItems(page, 'Rover').nth(1).hover();
    await page.screenshot({ path: `${SCREENSHOTS}/base-wifi-selected-hover.png` });
    await diagnostics.consume(NO_ROVER);
  });

  test('layout and colours of the frame', async ({ page, servers }) => {
    await openConsole(page, servers.dist);
    const style = (locator: Locator, property: string) =>
      locator.evaluate((element, name) => getComputedStyle(element).getPropertyValue(name), property);
    const menu = page.locator('nav.side-menu');
    const selected = page.locator('[aria-current="page"]');
    const unselected = categoryItems(page, 'Rover').nth(1);

    expect(await menu.boundingBox()).toMatchObject({ x: 0, width: 264 });
    expect(await style(menu, 'background-color')).toBe('rgb(33, 33, 33)');
    expect((await page.locator('.title-bar').boundingBox())?.height).toBe(76);
    expect(await style(page.locator('.title-bar h1'), 'font-size')).toBe('24px');
    expect(await style(selected, 'color')).toBe('rgb(254, 219, 30)');
    expect(await style(selected, 'font-weight')).toBe('700');
    expect(await style(unselected, 'color')).toBe('rgb(144, 144, 144)');
    expect(await style(page.locator('.home'), 'background-color')).toBe('rgb(245, 245, 245)');
    expect(await style(page.locator('footer'), 'background-color')).toBe('rgb(55, 65, 81)');
    // The footer stays in view at the bottom of the window.
    const footer = await page.locator('footer').boundingBox();
    expect(footer && Math.round(footer.y + footer.height)).toBe(800);

    await unselected.hover();
    await expect.poll(() => style(unselected, 'background-color')).toBe('rgb(41, 41, 41)');
    expect(await style(unselected, 'color')).toBe('rgb(255, 255, 255)');

    // The sprite sits ahead of the body's last child and the logo is drawn from it.
    expect(
      await page.evaluate(() => {
        const sprite = document.getElementById('__svg__icons__dom__');
        return [sprite?.nextSibling === document.body.lastChild, sprite?.querySelectorAll('symbol').length];
      }),
    ).toEqual([true, 7]);
    expect((await page.locator('.logo svg').boundingBox())?.width).toBe(154);
  });

  test('keyboard: Tab reaches the menu items, Enter and Space select, the focus ring shows', async ({
    page,
    servers,
    diagnostics,
  }) => {
    await openConsole(page, servers.dist);
    await page.keyboard.press('Tab');
    await expect(categoryItems(page, 'Rover').nth(0)).toBeFocused();
    await page.keyboard.press('Tab');
    await expect(categoryItems(page, 'Rover').nth(1)).toBeFocused();
    await page.keyboard.press('Enter');
    await expect(title(page)).toHaveText('WiFi Channel');

    for (let i = 0; i < 4; i++) await page.keyboard.press('Tab');
    await expect(categoryItems(page, 'Base').nth(0)).toBeFocused();
    await page.keyboard.press('Space');
    await expect(title(page)).toHaveText('Base WiFi Connection');
    const outline = await categoryItems(page, 'Base')
      .nth(0)
      .evaluate((element) => getComputedStyle(element).outlineStyle + ' ' + getComputedStyle(element).outlineWidth);
    expect(outline).toBe('solid 2px');
    await page.screenshot({ path: `${SCREENSHOTS}/keyboard-focus.png` });

    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await expect(title(page)).toHaveText('Firmware Update');
    await diagnostics.consume(NO_ROVER);
  });

  test('the window never scrolls; the page body does', async ({ page, servers }) => {
    await openConsole(page, servers.dist);
    // A long page: taller than the window, inside the page body.
    await page.evaluate(() => {
      const tall = document.createElement('div');
      tall.className = 'card';
      tall.style.height = '3000px';
      tall.textContent = 'long page';
      document.querySelector('.page-slot:not([hidden])')?.append(tall);
    });

    await page.mouse.move(700, 400);
    await page.mouse.wheel(0, 600);
    await expect.poll(() => pageBody(page).evaluate((element) => element.scrollTop)).toBeGreaterThan(0);
    expect(await windowScroll(page)).toEqual([0, 0]);

    await pageBody(page).evaluate((element) => element.scrollTo(0, 0));
    await page.mouse.click(700, 400);
    await page.keyboard.press('PageDown');
    await page.keyboard.press('End');
    await expect.poll(() => pageBody(page).evaluate((element) => element.scrollTop)).toBeGreaterThan(0);
    expect(await windowScroll(page)).toEqual([0, 0]);

    // Make the document itself taller than the window, then try every way of moving it.
    await page.evaluate(() => {
      const below = document.createElement('button');
      below.textContent = 'below the fold';
      below.style.position = 'absolute';
      below.style.top = '3000px';
      document.documentElement.append(below);
    });
    expect(await page.evaluate(() => document.documentElement.scrollHeight)).toBeGreaterThan(3000);
    await page.mouse.move(130, 700);
    await page.mouse.wheel(0, 800);
    expect(await windowScroll(page)).toEqual([0, 0]);
    await page.evaluate(() => window.scrollTo(0, 500));
    expect(await windowScroll(page)).toEqual([0, 0]);
    await page.getByRole('button', { name: 'below the fold' }).focus();
    expect(await windowScroll(page)).toEqual([0, 0]);
    await page.keyboard.press('Home');
    await page.keyboard.press('End');
    expect(await windowScroll(page)).toEqual([0, 0]);
  });

  test('a failing start-up scan is logged and the console goes on', async ({ page, servers, diagnostics }) => {
    await openConsole(page, servers.dist, { scanError: 'no wireless adapter' });
    await expect
      .poll(() => diagnostics.consume(/Error scanning for WiFi networks:/))
      .toEqual(['console: Error scanning for WiFi networks: no wireless adapter']);
    await categoryItems(page, 'Rover').nth(2).click();
    await expect(title(page)).toHaveText('WiFi Connection');
    expect(await page.evaluate(() => window.__fakeCalls)).toEqual([{ command: 'get_wifi_networks', args: {} }]);
  });
});
