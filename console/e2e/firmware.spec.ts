// The firmware monitor in chromium with a fake rover whose download grows poll by poll. The
// page's clock is Playwright's, so the 2 s polls come when the test says.
import type { Page } from '@playwright/test';
import { expect, openConsole, SCREENSHOTS, test } from './fixtures';

const CIRCUMFERENCE = 2 * Math.PI * 100;
// KiB on the rover at each poll; 79192 is 40 % of the expected 197980.
const SIZES = [15000, 40000, 60000, 79192, 110000, 150000, 197980];

async function withGrowingDownload(page: Page): Promise<void> {
  await page.addInitScript((sizes: number[]) => {
    let polls = 0;
    function answer(args: Record<string, unknown>): Promise<unknown> {
      const text = String(args.command);
      if (text === 'ls /greengrass/v2/packages/artifacts/kelti') return Promise.resolve('2.6.4\n2.10.0\n2.9.1\n');
      if (text.startsWith('docker inspect tidemax')) return Promise.resolve('2.6.4\n2.6.4\n');
      if (text.startsWith('total=0; paths=('))
        return Promise.resolve(`${sizes[Math.min(polls++, sizes.length - 1)]} K\n`);
      // Unpacked once the last size is due: the poll and its completion check then both find
      // the download complete.
      if (text.startsWith('du -s ')) {
        return Promise.resolve(`${polls >= sizes.length - 1 ? 150000 : 1000}\t${text.slice(6)}\n`);
      }
      return Promise.reject(`unexpected command: ${text}`);
    }

    // The fixture's script assigns its fake host after this one has run: keep it underneath.
    let fixtureHost: { invoke(c: string, a: Record<string, unknown>): Promise<unknown> } | undefined;
    const host = {
      invoke(command: string, args: Record<string, unknown>) {
        const underneath = fixtureHost!.invoke(command, args);
        if (command !== 'execute_ssh_command') return underneath;
        underneath.catch(() => {});
        return answer(args);
      },
      confirm: () => Promise.resolve(false),
    };
    Object.defineProperty(window, '__KELTI_NATIVE__', {
      configurable: true,
      get: () => host,
      set: (value) => (fixtureHost = value),
    });
  }, SIZES);
}

const percentage = (page: Page) => page.getByRole('region', { name: 'Firmware download' }).locator('.percentage');
const figures = (page: Page) => Promise.all(['speed', 'remaining'].map((id) => page.getByTestId(id).textContent()));
const arcOffset = (page: Page) =>
  page.locator('circle.arc').evaluate((arc) => parseFloat(getComputedStyle(arc).strokeDashoffset));
const callsStartingWith = async (page: Page, prefix: string) =>
  (await page.evaluate(() => window.__fakeCalls ?? [])).filter((call) =>
    String(call.args.command ?? '').startsWith(prefix),
  ).length;
const sizeSums = (page: Page) => callsStartingWith(page, 'total=0;');
// A tick that finds the last poll still running skips its poll: before moving the clock on,
// let the last poll's completion check (two du -s calls) finish.
async function pollFinished(page: Page): Promise<void> {
  const polls = await sizeSums(page);
  await expect.poll(() => callsStartingWith(page, 'du -s ')).toBe(2 * polls);
}

test.describe('firmware update monitor', () => {
  test('the ring fills as the download grows, speed and time follow, completion is announced', async ({
    page,
    servers,
  }) => {
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await withGrowingDownload(page);
    await openConsole(page, servers.dist);
    await page.getByRole('button', { name: 'Firmware Update' }).click();
    await expect(page.getByRole('heading', { level: 1 })).toHaveText('Firmware Update');
    await expect(page.getByRole('textbox', { name: 'Target Version:' })).toHaveValue('2.10.0');
    await expect(page.getByTestId('firmware-version')).toHaveText('2.6.4');
    await expect(percentage(page)).toHaveText('0.00%');
    expect(await figures(page)).toEqual(['0.00 KB/s', '0 s']);

    await page.getByRole('button', { name: 'Fetch' }).click();
    await expect(percentage(page)).toHaveText('7.58%');

    // The clock stands still between polls, so every interval is exactly 2 s.
    const expected: [string, string, string][] = [
      ['20.20%', '12500.00 KB/s', '13 s'],
      ['30.31%', '10000.00 KB/s', '14 s'],
      ['40.00%', '9596.00 KB/s', '12 s'],
    ];
    for (const [progress, speed, remaining] of expected) {
      await pollFinished(page);
      await page.clock.runFor(2000);
      await expect(percentage(page)).toHaveText(progress);
      expect(await figures(page)).toEqual([speed, remaining]);
    }
    await expect.poll(() => arcOffset(page)).toBeCloseTo(CIRCUMFERENCE * 0.6, 1);
    const ringStyle = await page.locator('circle.arc').evaluate((arc) => {
      const style = getComputedStyle(arc);
      return [style.stroke, style.strokeWidth, style.strokeLinecap, style.transitionProperty, style.transitionDuration];
    });
    expect(ringStyle).toEqual(['rgb(254, 219, 30)', '10px', 'round', 'stroke-dashoffset', '0.3s']);
    await page.screenshot({ path: `${SCREENSHOTS}/firmware-ring-40.png` });
    await page
      .getByRole('region', { name: 'Firmware download' })
      .screenshot({ path: `${SCREENSHOTS}/firmware-card-40.png` });

    // Away and back: the ring keeps its 40 %; the showing stops the polling, "Fetch" resumes it.
    await page.getByRole('button', { name: 'Status' }).click();
    await page.getByRole('button', { name: 'Firmware Update' }).click();
    await expect(page.getByRole('heading', { level: 1 })).toHaveText('Firmware Update');
    await expect(percentage(page)).toHaveText('40.00%');
    // The showing's discovery has answered once its firmware version read went out.
    await expect.poll(() => callsStartingWith(page, 'docker inspect')).toBe(3);
    await page.getByRole('button', { name: 'Fetch' }).click();
    await expect(percentage(page)).toHaveText('55.56%');

    for (let tick = 0; tick < 3; tick++) {
      await pollFinished(page);
      await page.clock.runFor(2000);
    }
    await expect(percentage(page)).toHaveText('100.00%');
    await expect(page.locator('.toast')).toHaveText([
      'Download successfully! Please wait 2 minutes until hear READY TO WORK...',
    ]);
    await expect.poll(() => arcOffset(page)).toBeCloseTo(0, 1);
    await page.screenshot({ path: `${SCREENSHOTS}/firmware-complete.png` });

    // In a maximized window on a full HD screen the four figures stand on one line.
    await page.setViewportSize({ width: 1920, height: 1080 });
    const tops = await page
      .getByRole('region', { name: 'Firmware download' })
      .locator('.figures > *')
      .evaluateAll((items) => items.map((item) => item.getBoundingClientRect().top));
    expect(tops).toHaveLength(4);
    expect(Math.max(...tops) - Math.min(...tops)).toBeLessThan(12);
    await page
      .getByRole('region', { name: 'Firmware download' })
      .screenshot({ path: `${SCREENSHOTS}/firmware-card-1920.png` });

    const polled = await sizeSums(page);
    expect(polled).toBe(SIZES.length);
    await page.clock.runFor(10_000);
    expect(await sizeSums(page)).toBe(polled);
  });
});
