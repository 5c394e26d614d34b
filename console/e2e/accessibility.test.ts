// Every page of the console as shipped, checked by axe-core in chromium: each in its first
// state, then the badge colours a first showing never reaches, brought about by a fake rover
// (in the loopback build where the page speaks to the rover's address, which is not loopback
// in the shipped one), and the Diagnostics view with every verdict and level it shows.
import type { Page } from '@playwright/test';
import { answerDevices, type DeviceAnswer } from '../tests/fixtures/network/browserDevices';
import { ROUTE_COMMAND, SERIAL_NUMBER_COMMAND, THING_NAME_COMMAND } from '../src/rover/commands';
import type { Category } from '../src/frame/registry';
import { MessageHost } from './messageHost';
import {
  button,
  expect,
  menuItem,
  openConsole,
  PAGES,
  seriousAccessibilityViolations,
  settled,
  shownPage,
  test,
} from './fixtures';

// Pages that read the rover when shown log their failure: this fake host has no rover.
const NO_ROVER = /^console: Command execution failed: command execute_ssh_command not found$/;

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

// A rover whose serial number matches its thing name and which has a default route.
const ROVER: Record<string, string> = {
  [THING_NAME_COMMAND]: 'KeltiRover-0042\n',
  [SERIAL_NUMBER_COMMAND]: 'KeltiRover-0042\n',
  [ROUTE_COMMAND]: 'default via 127.88.0.1 dev wlan0 metric 600\n',
};

function answerRover(command: string, args: Record<string, unknown>): DeviceAnswer {
  if (command === 'ssh_connect') return { ok: 'SSH Connected' };
  if (command !== 'execute_ssh_command') return { err: `command ${command} not found` };
  const output = ROVER[String(args.command)];
  return output === undefined ? { err: `unexpected command: ${String(args.command)}` } : { ok: output };
}

const BADGE_STATES: {
  state: string;
  build: 'dist' | 'harness';
  at: [category: Category, text: string];
  bringAbout: (page: Page) => Promise<void>;
  badge: { text: string; colour: 'success' | 'info' };
}[] = [
  {
    state: 'Status: serial number matching',
    build: 'harness',
    at: ['Rover', 'Status'],
    bringAbout: async (page) => {
      await page.getByPlaceholder('Rover password').fill('yard-secret');
      await page.getByRole('checkbox', { name: 'Connect Kelti' }).check();
    },
    badge: { text: 'KeltiRover-0042', colour: 'success' },
  },
  {
    state: 'WiFi Connection: connected',
    build: 'dist',
    at: ['Rover', 'WiFi Connection'],
    bringAbout: (page) => button(page, 'Get WiFi Status').click(),
    badge: { text: 'Connected', colour: 'success' },
  },
  {
    state: 'WiFi Connection: list refreshed',
    build: 'dist',
    at: ['Rover', 'WiFi Connection'],
    bringAbout: (page) => button(page, 'Refresh List').click(),
    badge: { text: 'List refreshed', colour: 'info' },
  },
];

for (const { state, build, at, bringAbout, badge } of BADGE_STATES) {
  test(`no serious or critical accessibility violation in ${state}`, async ({ page, servers }) => {
    await openConsole(page, servers[build]);
    await answerDevices(page, answerRover);
    await menuItem(page, ...at).click();
    await bringAbout(page);
    const shown = shownPage(page).locator('.badge');
    await expect(shown).toHaveText(badge.text);
    // The colour is the point: a state reached in another colour would check the wrong badge.
    await expect(shown).toHaveClass(new RegExp(`\\b${badge.colour}\\b`));
    await settled(page);
    expect(await seriousAccessibilityViolations(page)).toEqual([]);
  });
}

test('no serious or critical accessibility violation in the Diagnostics view, with every verdict and level', async ({
  page,
  servers,
}) => {
  const host = new MessageHost(page);
  host.log('info', 'program', 'kelti tool started');
  host.log('warning', 'ssh', 'host key for 127.0.0.1:2222 is not trusted yet');
  host.log('error', 'router', 'Failed to connect to server: connection refused');
  const verdicts = ['ok', 'warning', 'failed', 'skipped'] as const;
  host.commands.check_connection = () => ({
    ok: { steps: verdicts.map((verdict) => ({ name: verdict, title: `A step ${verdict}`, verdict, text: 'Found.' })) },
  });
  await host.open(servers.harness);
  await page.keyboard.press('Control+Shift+D');
  const view = page.getByRole('region', { name: 'Diagnostics' });
  await view.getByRole('button', { name: 'Check connection' }).click();
  await expect(view.locator('.step')).toHaveCount(4);
  await expect(view.getByRole('log').locator('li', { hasText: 'connection refused' })).toBeVisible();
  expect(await seriousAccessibilityViolations(page)).toEqual([]);

  await view.getByRole('radio', { name: 'Errors and warnings' }).check();
  await expect(view.getByRole('log').locator('li')).toHaveCount(2);
  expect(await seriousAccessibilityViolations(page)).toEqual([]);
});
