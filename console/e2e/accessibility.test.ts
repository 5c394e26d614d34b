// Every page of the console as shipped, in its first state, checked by axe-core in chromium.
import type { Page } from '@playwright/test';
import { expect, openConsole, seriousAccessibilityViolations, test } from './fixtures';

const PAGES: [category: 'Rover' | 'Base', text: string, title: string][] = [
  ['Rover', 'Status', 'Status'],
  ['Rover', 'WiFi Channel', 'WiFi Channel'],
  ['Rover', 'WiFi Connection', 'WiFi Connection'],
  ['Rover', '4G Connection', '4G Connection'],
  ['Rover', 'Firmware Update', 'Firmware Update'],
  ['Base', 'WiFi Connection', 'Base WiFi Connection'],
  ['Base', '4G Connection', 'Base 4G Connection'],
];
// Pages that read the rover when shown log their failure: this fake bridge has no rover.
const NO_ROVER = /^console: Command execution failed: command execute_ssh_command not found$/;

const menuItem = (page: Page, category: 'Rover' | 'Base', text: string) =>
  page
    .locator('nav .category', { hasText: category })
    .locator('xpath=following-sibling::ul[1]')
    .getByRole('button', { name: text });

test('no page has a serious or critical accessibility violation', async ({ page, servers, diagnostics }) => {
  await openConsole(page, servers.dist);
  const found: Record<string, string[]> = {};
  for (const [category, text, title] of PAGES) {
    await menuItem(page, category, text).click();
    await expect(page.getByRole('heading', { level: 1 })).toHaveText(title);
    // Let the page's show hook answer (and its toasts appear) before looking.
    await page.waitForTimeout(300);
    found[title] = await seriousAccessibilityViolations(page);
  }
  expect(found).toEqual(Object.fromEntries(PAGES.map(([, , title]) => [title, []])));
  await diagnostics.consume(NO_ROVER);
});
