// Keyboard focus must be seen. Every tab stop of every page, of the Diagnostics view and of the
// footer bar is photographed focused and not focused; the pixels that change must differ by at
// least 3:1 in contrast, and there must be enough of them to draw a ring around the control (as
// WCAG's focus appearance asks).
import type { Page } from '@playwright/test';
import { expect, menuItem, openConsole, PAGES, SCREENSHOTS, test } from './fixtures';

const MARGIN = 6;

interface Stop {
  name: string;
  /** In the menu or the footer bar, which every page shares. */
  shared: boolean;
  box: { x: number; y: number; width: number; height: number };
}

/** The focused element's name and box, or undefined when focus is outside the page and menu. */
function focusedStop(page: Page): Promise<Stop | undefined> {
  return page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    const walked = 'nav, .page-slot:not([hidden]), .title-bar, .diagnostics:not([hidden]), footer';
    // The Diagnostics view itself takes focus as it opens, but is no tab stop.
    if (!element || !element.closest(walked) || element.matches('.diagnostics')) return undefined;
    const box = element.getBoundingClientRect();
    const name =
      element.getAttribute('aria-label') ?? element.getAttribute('placeholder') ?? element.textContent?.trim() ?? '';
    return {
      name: `${element.tagName.toLowerCase()} "${name}"`,
      shared: element.closest('nav, footer') !== null,
      box: { x: box.x, y: box.y, width: box.width, height: box.height },
    };
  });
}

/**
 * How many pixels of the two pictures differ by a contrast of 3:1 or more, counted in a page
 * of its own (the console's policy governs only the console's page).
 */
async function contrastingPixels(decoder: Page, focused: Buffer, unfocused: Buffer): Promise<number> {
  return decoder.evaluate(
    async ([a, b]) => {
      const pixels = async (base64: string) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext('2d')!;
        context.drawImage(bitmap, 0, 0);
        return context.getImageData(0, 0, bitmap.width, bitmap.height).data;
      };
      const luminance = (data: Uint8ClampedArray, i: number) => {
        const channel = (value: number) => {
          const c = value / 255;
          return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        };
        return 0.2126 * channel(data[i]!) + 0.7152 * channel(data[i + 1]!) + 0.0722 * channel(data[i + 2]!);
      };
      const [one, other] = [await pixels(a!), await pixels(b!)];
      let count = 0;
      for (let i = 0; i < one.length; i += 4) {
        const [x, y] = [luminance(one, i), luminance(other, i)];
        if ((Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05) >= 3) count++;
      }
      return count;
    },
    [focused.toString('base64'), unfocused.toString('base64')],
  );
}

test('every tab stop of every page shows a focus indicator of at least 3:1', async ({
  page,
  context,
  servers,
  diagnostics,
}) => {
  // Seventy pictures on a small shared machine.
  test.setTimeout(300_000);
  await openConsole(page, servers.dist);
  const decoder = await context.newPage();
  const faint: string[] = [];
  const seen = new Set<string>();

  /** From the focused element on, Tab walks to the end of what is shown; each stop is looked at once. */
  async function walk(title: string): Promise<void> {
    for (let presses = 0; presses < 40; presses++) {
      await page.keyboard.press('Tab');
      const stop = await focusedStop(page);
      if (!stop) break;
      // The menu and the footer are walked on every page; look at each of their stops once.
      const key = stop.shared ? `shared: ${stop.name}` : `${title}: ${stop.name}`;
      if (seen.has(key)) continue;
      seen.add(key);
      const clip = {
        x: Math.max(0, stop.box.x - MARGIN),
        y: Math.max(0, stop.box.y - MARGIN),
        width: stop.box.width + 2 * MARGIN,
        height: stop.box.height + 2 * MARGIN,
      };
      // Halos and rings fade in: transitions are run to their end for each picture.
      const focused = await page.screenshot({ clip, animations: 'disabled', caret: 'hide' });
      const element = await page.evaluateHandle(() => document.activeElement as HTMLElement);
      await element.evaluate((e) => e.blur());
      const unfocused = await page.screenshot({ clip, animations: 'disabled', caret: 'hide' });
      await element.evaluate((e) => e.focus());
      // At least a one-pixel ring all the way round the control.
      const needed = Math.round(2 * (stop.box.width + stop.box.height));
      const found = await contrastingPixels(decoder, focused, unfocused);
      if (found < needed) {
        faint.push(`${key}: ${found} of ${needed} pixels`);
        await page.screenshot({ path: `${SCREENSHOTS}/focus-faint-${seen.size}.png`, clip });
      }
    }
  }

  for (const [category, text, title] of PAGES) {
    await menuItem(page, category, text).click();
    await expect(page.getByRole('heading', { level: 1 })).toHaveText(title);
    await page.mouse.move(0, 599);
    // From the selected menu item, Tab walks the rest of the menu, then the page, then the footer.
    await walk(title);
  }
  // The view from the menu's last item on: its Back control in the title bar, then the view.
  await page.keyboard.press('Control+Shift+D');
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Diagnostics');
  await page.locator('nav button').last().focus();
  await walk('Diagnostics');
  expect(faint).toEqual([]);
  // Every page was walked: the menu's seven items and each page's controls, and the view's.
  expect(seen.size).toBeGreaterThan(30);
  expect([...seen].filter((key) => key.startsWith('Diagnostics: ')).length).toBeGreaterThanOrEqual(6);
  expect(seen).toContain('shared: button "Diagnostics"');
  await diagnostics.consume(/Command execution failed|Failed to read the diagnostic log/);
});
