// Browser test setup: the built console served on loopback, a fake native host put in before
// the page's scripts (as the host does), and a watch on CSP violations and console errors that
// fails any test which does not expect them.
import { test as base, expect, type Locator, type Page } from '@playwright/test';
import axe from 'axe-core';
import { mkdirSync } from 'node:fs';
import { menu, type Category } from '../src/frame/registry';
import type { WifiNetwork } from '../src/native/client';
import { serve } from './server';

export { expect };

export type { WifiNetwork };

export interface FakeHostOptions {
  /** The start-up scan's answer. */
  networks?: WifiNetwork[];
  /** When set, the scan is rejected with this text. */
  scanError?: string;
  /** How long the scan takes, in ms. */
  scanDelayMs?: number;
}

export interface Diagnostics {
  /** CSP violations and console errors seen so far. */
  problems(): Promise<string[]>;
  /** Takes the problems matching `pattern` out of the record, returning them. */
  consume(pattern: RegExp): Promise<string[]>;
}

declare global {
  interface Window {
    axe?: typeof axe;
    __fakeCalls?: { command: string; args: Record<string, unknown> }[];
    __cspViolations?: string[];
    __pwned?: unknown;
  }
}

export const SCREENSHOTS = 'test-results/screenshots';

/** Every page of the menu: its category, its menu label and the title it shows. */
export const PAGES: readonly [category: Category, text: string, title: string][] = menu.flatMap((group) =>
  group.items.map((item): [Category, string, string] => [group.category, item.text, item.title]),
);

/** The menu button of an item, by category and label (the Base labels repeat Rover ones). */
export const menuItem = (page: Page, category: Category, text: string) =>
  page
    .locator('nav .category', { hasText: category })
    .locator('xpath=following-sibling::ul[1]')
    .getByRole('button', { name: text });

/** The page the frame shows; the pages shown before stay in the document, hidden. */
export const shownPage = (page: Page) => page.locator('.page-slot:not([hidden])');

/** The cards of the shown page. */
export const card = (page: Page) => shownPage(page).locator('.card');

/** A button of the shown page, by its whole name. */
export const button = (page: Page, name: string) => shownPage(page).getByRole('button', { name, exact: true });

/** The toasts that hold `text`. */
export const toast = (page: Page, text: string) => page.locator('.toast', { hasText: text });

/** A badge's background and text colours, as the browser computes them. */
export const colours = (badge: Locator) =>
  badge.evaluate((element) => [getComputedStyle(element).backgroundColor, getComputedStyle(element).color]);

/**
 * Resolves once every toast stands still: toasts rise and fade in, and a picture, a pointer or
 * a contrast check taken meanwhile would meet them half-way.
 */
export const settled = (page: Page) =>
  page
    .locator('.toast')
    .evaluateAll((elements) => Promise.all(elements.flatMap((e) => e.getAnimations().map((a) => a.finished))));

/** Records the document's CSP violations in `window.__cspViolations`, from before its scripts run. */
export async function watchContentSecurityPolicy(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const violations: string[] = [];
    window.__cspViolations = violations;
    document.addEventListener('securitypolicyviolation', (event) => {
      violations.push(`CSP ${event.violatedDirective} blocked ${event.blockedURI}`);
    });
  });
}

/** Opens a console build with a fake host. */
export async function openConsole(page: Page, url: string, options: FakeHostOptions = {}): Promise<void> {
  await watchContentSecurityPolicy(page);
  await page.addInitScript((fake: FakeHostOptions) => {
    const violations = window.__cspViolations!;
    const calls: { command: string; args: Record<string, unknown> }[] = [];
    window.__fakeCalls = calls;
    const loopback = /^(127\.\d+\.\d+\.\d+|::1|localhost)$/;
    window.__KELTI_NATIVE__ = {
      invoke(command: string, args: Record<string, unknown>) {
        calls.push({ command, args });
        // Tests never send traffic anywhere but loopback, not even to a fake.
        if (typeof args?.ip === 'string' && !loopback.test(args.ip)) {
          violations.push(`non-loopback address ${args.ip}`);
          return Promise.reject(`refused: ${args.ip} is not a loopback address`);
        }
        if (command === 'get_wifi_networks') {
          return new Promise((resolve, reject) =>
            setTimeout(
              () => (fake.scanError ? reject(fake.scanError) : resolve(fake.networks ?? [])),
              fake.scanDelayMs ?? 0,
            ),
          );
        }
        return Promise.reject(`command ${command} not found`);
      },
      confirm: () => Promise.resolve(false),
      saveSupportFile: () => Promise.resolve(null),
    };
  }, options);
  await page.goto(url);
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Status');
}

/**
 * The serious and critical accessibility violations axe-core finds in the page as it stands,
 * one line per element: rule id, then the element's selector.
 */
export async function seriousAccessibilityViolations(page: Page): Promise<string[]> {
  // Evaluated by the browser's debugging protocol, which the page's CSP does not govern.
  if (!(await page.evaluate(() => window.axe !== undefined))) await page.evaluate(axe.source);
  const results = await page.evaluate(() => window.axe!.run(document, { resultTypes: ['violations'] }));
  return results.violations
    .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
    .flatMap((violation) => violation.nodes.map((node) => `${violation.id}: ${node.target.join(' ')}`));
}

export const test = base.extend<{ diagnostics: Diagnostics }, { servers: { dist: string; harness: string } }>({
  servers: [
    async ({}, use) => {
      mkdirSync(SCREENSHOTS, { recursive: true });
      const dist = await serve('dist');
      const harness = await serve('test-results/harness');
      await use({ dist: dist.url, harness: harness.url });
      await Promise.all([dist.close(), harness.close()]);
    },
    { scope: 'worker' },
  ],

  diagnostics: [
    async ({ page }, use) => {
      const consoleErrors: string[] = [];
      page.on('console', (message) => {
        if (message.type() === 'error') consoleErrors.push(`console: ${message.text()}`);
      });
      page.on('pageerror', (error) => consoleErrors.push(`page error: ${error.message}`));
      const violations = async () =>
        (await page.evaluate(() => window.__cspViolations ?? []).catch(() => [])) as string[];

      const diagnostics: Diagnostics = {
        problems: async () => [...(await violations()), ...consoleErrors],
        consume: async (pattern) => {
          const taken = consoleErrors.filter((text) => pattern.test(text));
          for (const text of taken) consoleErrors.splice(consoleErrors.indexOf(text), 1);
          const inPage = await page.evaluate((source) => {
            // In place: the page's listener keeps appending to this same array.
            const list = window.__cspViolations ?? [];
            const matcher = new RegExp(source);
            const matched = list.filter((text) => matcher.test(text));
            for (const text of matched) list.splice(list.indexOf(text), 1);
            return matched;
          }, pattern.source);
          return [...inPage, ...taken];
        },
      };
      await use(diagnostics);
      expect(await diagnostics.problems(), 'CSP violations or console errors').toEqual([]);
    },
    { auto: true },
  ],
});
