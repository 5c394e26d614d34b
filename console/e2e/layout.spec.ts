// Every page at the window's restored size (800 × 600) and maximized on a large screen: each
// control can be scrolled into view and stands clear of the footer, nothing is wider than the
// window, text keeps whole lines, and a screenshot of each page is kept for the eye.
import type { Page } from '@playwright/test';
import config from '../playwright.config';
import { answerDevices } from '../tests/fixtures/network/browserDevices';
import { expect, menuItem, openConsole, PAGES, SCREENSHOTS, test } from './fixtures';

// Scroll bars as the window has them: headless chromium hides them unless told not to, and a
// scroll bar both takes room and is what tells the technician that there is more.
test.use({ launchOptions: { ...config.use?.launchOptions, ignoreDefaultArgs: ['--hide-scrollbars'] } });

const SIZES = [
  { width: 800, height: 600 },
  { width: 1600, height: 1000 },
];
// What the fake rover answers: figures as long as a real rover's, a channel that stays.
const RESOURCES = 'Total disk usage: 118G/234G\nCPU load (1 min average): 12.52\nMemory usage: 1021Mi/3.8Gi\n';
const ROVER_NETWORKS = [
  { ssid: 'Kelti-rover', mac: '02:00:00:00:00:01', channel: '6', signal_level: '-51', security: 'WPA2-Personal' },
  { ssid: 'Farmhouse upstairs 5G', mac: '02:00:00:00:00:02', channel: '36', signal_level: '-70', security: 'WPA2' },
];

const fileName = (title: string) => title.toLowerCase().replaceAll(' ', '-');

async function openFilled(page: Page, url: string): Promise<void> {
  await openConsole(page, url, { networks: ROVER_NETWORKS });
  await answerDevices(page, (command, args) => {
    const text = String(args.command ?? '');
    if (text.startsWith('df -h')) return { ok: RESOURCES };
    if (text.includes('wifi@n')) return { ok: '{"cmd1":{"channel":"6"}}' };
    if (text.startsWith('ls ')) return { ok: '2.6.4\n2.10.0\n' };
    if (text.startsWith('docker ')) return { ok: '2.6.4\n' };
    return { err: `not answered here: ${command}` };
  });
}

/** Waits until no toast is on screen (each lives four seconds), so none covers what is measured. */
async function noToasts(page: Page): Promise<void> {
  await page.locator('.toast').evaluateAll((toasts) => toasts.forEach((toast) => (toast as HTMLElement).click()));
  await expect(page.locator('.toast')).toHaveCount(0);
}

/**
 * Controls of the shown page and of the menu that cannot be brought into view: after
 * scrolling each into view, its centre must lie inside the window and the element found there
 * must be the control itself (not the footer, the title bar or a neighbour).
 */
function unreachableControls(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const controls = document.querySelectorAll<HTMLElement>(
      'nav button, .page-slot:not([hidden]) :is(button, input, select, textarea, [tabindex])',
    );
    const unreachable: string[] = [];
    for (const control of controls) {
      control.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const box = control.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      const found = document.elementFromPoint(x, y);
      const inView = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight;
      if (!inView || !found || !(control.contains(found) || found.contains(control))) {
        const name = control.getAttribute('aria-label') ?? control.getAttribute('placeholder') ?? control.textContent;
        unreachable.push(`${control.tagName.toLowerCase()} "${name?.trim()}" under ${found?.className ?? 'nothing'}`);
      }
    }
    return unreachable;
  });
}

/** Elements that reach past the window's right edge, and scroll boxes that scroll sideways. */
function horizontalOverflow(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    if (document.documentElement.scrollWidth > innerWidth) found.push('the document');
    for (const element of document.querySelectorAll<HTMLElement>('body *')) {
      if (element.closest('#__svg__icons__dom__, [hidden]')) continue;
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      if (box.right > innerWidth + 0.5)
        found.push(`${element.tagName.toLowerCase()}.${element.className} ends at ${box.right}`);
      const style = getComputedStyle(element);
      if (/auto|scroll/.test(style.overflowX) && element.scrollWidth > element.clientWidth + 1) {
        found.push(`${element.className} scrolls sideways`);
      }
    }
    return found;
  });
}

/** Text broken into lines too short to read: a block that wraps must have room for 16 characters a line. */
function crampedText(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const cramped: string[] = [];
    for (const block of document.querySelectorAll<HTMLElement>(
      '.page-slot:not([hidden]) :is(p, h2, h3, .status-info span)',
    )) {
      const box = block.getBoundingClientRect();
      const style = getComputedStyle(block);
      const wraps = box.height > 1.5 * parseFloat(style.lineHeight);
      if (wraps && box.width < 16 * 0.5 * parseFloat(style.fontSize)) {
        cramped.push(`${block.textContent?.trim()} (${box.width} px)`);
      }
    }
    return cramped;
  });
}

const lines = (page: Page, region: string) =>
  page
    .getByRole('region', { name: region })
    .getByRole('heading')
    .evaluate((heading) =>
      Math.round(heading.getBoundingClientRect().height / parseFloat(getComputedStyle(heading).lineHeight)),
    );

for (const size of SIZES) {
  test(`every page at ${size.width} × ${size.height}: every control within reach, nothing wider than the window`, async ({
    page,
    servers,
    diagnostics,
  }) => {
    await page.setViewportSize(size);
    await openFilled(page, servers.dist);
    await page.getByRole('button', { name: 'Refresh', exact: true }).click();
    await expect(page.getByRole('region', { name: 'CPU' }).getByRole('heading')).toHaveText(
      'CPU load (1 min average): 12.52',
    );
    // Long figures stay on one line or two, never the four that three narrow cards gave.
    expect([await lines(page, 'CPU'), await lines(page, 'Memory')]).toEqual([1, 1]);

    const found: Record<string, unknown> = {};
    for (const [category, text, title] of PAGES) {
      await menuItem(page, category, text).click();
      await expect(page.getByRole('heading', { level: 1 })).toHaveText(title);
      await page.waitForTimeout(300);
      await noToasts(page);
      await page.mouse.move(size.width - 1, 1);
      await page.locator('.page-body').evaluate((body) => body.scrollTo(0, 0));
      await page.screenshot({ path: `${SCREENSHOTS}/layout/${size.width}x${size.height}-${fileName(title)}.png` });
      found[title] = {
        unreachable: await unreachableControls(page),
        overflow: await horizontalOverflow(page),
        cramped: await crampedText(page),
      };
    }
    const clean = { unreachable: [], overflow: [], cramped: [] };
    expect(found).toEqual(Object.fromEntries(PAGES.map(([, , title]) => [title, clean])));
    await diagnostics.consume(/not answered here|Command execution failed/);
  });
}

test('800 × 600: the menu scrolls visibly, the footer is as small as its text, a toast leaves the page clear', async ({
  page,
  servers,
  diagnostics,
}) => {
  await page.setViewportSize({ width: 800, height: 600 });
  await openFilled(page, servers.dist);
  const menu = page.locator('.menu-list');
  const [scrollable, scrollBar] = await menu.evaluate((list: HTMLElement) => [
    list.scrollHeight > list.clientHeight,
    list.offsetWidth - list.clientWidth,
  ]);
  expect(scrollable).toBe(true);
  expect(scrollBar).toBeGreaterThan(0);
  const footer = (await page.locator('footer').boundingBox())!;
  expect(footer.height).toBeLessThanOrEqual(30);
  expect(Math.round(footer.y + footer.height)).toBe(600);

  // The figure cards stand in one column, as wide as the page.
  await page.getByRole('button', { name: 'Refresh', exact: true }).click();
  const toast = page.locator('.toast', { hasText: 'Refresh successfully.' });
  await expect(toast).toBeVisible();
  const cards = await Promise.all(
    ['Disk', 'CPU', 'Memory'].map((name) => page.getByRole('region', { name }).boundingBox()),
  );
  expect(new Set(cards.map((card) => card!.x)).size).toBe(1);
  expect(new Set(cards.map((card) => card!.width)).size).toBe(1);
  // Scrolled to its end, the page's last card stands above the toast.
  await page.locator('.page-body').evaluate((body) => body.scrollTo(0, body.scrollHeight));
  await page
    .locator('.toast')
    .evaluateAll((toasts) => Promise.all(toasts.flatMap((t) => t.getAnimations().map((a) => a.finished))));
  const memory = (await page.getByRole('region', { name: 'Memory' }).boundingBox())!;
  const toastBox = (await toast.boundingBox())!;
  expect(memory.y + memory.height).toBeLessThanOrEqual(toastBox.y);
  await page.screenshot({ path: `${SCREENSHOTS}/layout/800x600-status-end-with-toast.png` });
  await diagnostics.consume(/not answered here|Command execution failed/);
});

test('1600 × 1000: the layout of a large window is as before', async ({ page, servers, diagnostics }) => {
  await page.setViewportSize({ width: 1600, height: 1000 });
  await openFilled(page, servers.dist);
  const style = (selector: string, property: string) =>
    page.locator(selector).evaluate((element, name) => getComputedStyle(element).getPropertyValue(name), property);
  expect(await style('footer', 'padding-top')).toBe('12px');
  expect(await style('.page-body', 'margin-bottom')).toBe('40px');
  expect(await page.locator('.menu-list').evaluate((list) => list.scrollHeight > list.clientHeight)).toBe(false);
  const connection = (await page.getByRole('region', { name: 'Rover connection' }).boundingBox())!;
  const help = (await page.getByRole('region', { name: 'Help' }).boundingBox())!;
  expect([connection.width, connection.y]).toEqual([320, help.y]);
  const tops = await Promise.all(
    ['Disk', 'CPU', 'Memory'].map(async (name) => (await page.getByRole('region', { name }).boundingBox())!.y),
  );
  expect(new Set(tops).size).toBe(1);
  await diagnostics.consume(/not answered here|Command execution failed/);
});

test('800 × 600: a toast covers no control of the page, wherever the page is scrolled', async ({
  page,
  servers,
  diagnostics,
}) => {
  await page.setViewportSize({ width: 800, height: 600 });
  await openFilled(page, servers.dist);
  await menuItem(page, 'Rover', 'WiFi Connection').click();
  const getStatus = page.locator('.page-slot:not([hidden])').getByRole('button', { name: 'Get WiFi Status' });
  // Three at once: the strip grows with its toasts, and still takes nothing from the page.
  for (let i = 1; i <= 3; i++) {
    await getStatus.click();
    await expect(page.locator('.toast:not(.closing)')).toHaveCount(i);
  }
  await page
    .locator('.toast')
    .evaluateAll((toasts) => Promise.all(toasts.flatMap((t) => t.getAnimations().map((a) => a.finished))));

  const covered = (where: 'start' | 'end') =>
    page.evaluate((scrolled) => {
      const body = document.querySelector<HTMLElement>('.page-body')!;
      body.scrollTo(0, scrolled === 'start' ? 0 : body.scrollHeight);
      const view = body.getBoundingClientRect();
      const toasts = [...document.querySelectorAll('.toast')].map((toast) => toast.getBoundingClientRect());
      const found: string[] = [];
      for (const control of document.querySelectorAll<HTMLElement>(
        '.page-slot:not([hidden]) :is(button, input, select, textarea)',
      )) {
        const box = control.getBoundingClientRect();
        // The part of the control that the page body shows.
        const [left, right] = [Math.max(box.left, view.left), Math.min(box.right, view.right)];
        const [top, bottom] = [Math.max(box.top, view.top), Math.min(box.bottom, view.bottom)];
        if (left >= right || top >= bottom) continue;
        for (const toast of toasts) {
          if (left < toast.right && toast.left < right && top < toast.bottom && toast.top < bottom) {
            found.push(`${control.textContent?.trim() || control.getAttribute('placeholder')} at the ${scrolled}`);
          }
        }
      }
      return found;
    }, where);
  expect([...(await covered('start')), ...(await covered('end'))]).toEqual([]);
  await page.screenshot({ path: `${SCREENSHOTS}/layout/800x600-wifi-connection-with-toasts.png` });
  await diagnostics.consume(/not answered here|Command execution failed/);
});
