// What every page with buttons shares, page by page over one table: its buttons are held and
// the busy indicator shows while one of its requests runs, and leaving the page and coming
// back finds it as it was left.
import { fireEvent, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Category } from '../src/frame/registry';
import { deferred, removeFakeHost, type FakeHost, type Handler } from './fakeHost';
import {
  badge,
  baseRouter,
  closeAllToasts,
  controls,
  open,
  press,
  rover,
  settle,
  shown,
  startConsole,
  type Reply,
} from './fixtures/console';

const IN_USE = '{"cmd1":{"ifname@lte":{"status":"valid","inuse":"enable"}}}';
const UP = '{"cmd":{"status":"up"}}';
const ACCESS_POINTS = JSON.stringify({ cmd: [{ ssid: 'Home', secure: 'wpa2' }, { ssid: 'Barn' }] });
const CHANNEL_1 = '{"cmd1":{"channel":1}}';

const select = () => within(shown()).getByRole('combobox') as HTMLSelectElement;
const field = (placeholder: string) => within(shown()).getByPlaceholderText(placeholder) as HTMLInputElement;
const wifiForm = () => [
  select().selectedIndex,
  field('Input your WiFi name').value,
  field('Input your WiFi password').value,
  [...select().options].map((option) => option.textContent),
  badge('status'),
];
async function fillWifiForm(): Promise<void> {
  await press('Refresh List');
  await fireEvent.change(select(), { target: { selectedIndex: 1 } });
  await fireEvent.input(field('Input your WiFi password'), { target: { value: 'secret' } });
}

// Every request of a page is answered by `reply` (the rover's shell and router, the base
// station's router, the laptop's scan alike).
let reply: () => Reply | unknown[];

interface PageCase {
  page: [Category, string];
  /** What answers the page's requests while the test is not looking. */
  quiet: string;
  devices: Record<string, Handler>;
  /** An action whose request the test holds, what it then answers, the buttons after it. */
  held: { press: string; answer: string; buttons: string[] };
  /** Brings the page away from its first look. */
  prepare: () => Promise<void>;
  /** What the page shows, compared before leaving and after coming back. */
  look: () => unknown;
  /** The page asks again each time it is shown. */
  asksWhenShown?: boolean;
}

const answered = (): Reply => reply() as Reply;
const roverShell = { execute_ssh_command: rover(answered, answered) };
const baseStation = { socket_send_message: baseRouter(answered) };

const pages: [string, PageCase][] = [
  [
    'rover WiFi Channel',
    {
      page: ['Rover', 'WiFi Channel'],
      quiet: CHANNEL_1,
      devices: roverShell,
      held: { press: 'Switch Channel', answer: 'true', buttons: ['Switch Channel', 'Check'] },
      prepare: () => press('Switch Channel'),
      look: () => badge('channel'),
      asksWhenShown: true,
    },
  ],
  [
    'rover WiFi Connection',
    {
      page: ['Rover', 'WiFi Connection'],
      quiet: 'default via 127.66.0.1 dev eth0\n',
      devices: {
        ...roverShell,
        get_wifi_networks: () => [{ ssid: 'Home', mac: 'a', channel: '6', signal_level: '-60', security: '' }],
      },
      held: { press: 'Get WiFi Status', answer: '', buttons: ['Connect', 'Refresh List', 'Get WiFi Status'] },
      prepare: fillWifiForm,
      look: wifiForm,
    },
  ],
  [
    'rover 4G Connection',
    {
      page: ['Rover', '4G Connection'],
      quiet: IN_USE,
      devices: roverShell,
      held: { press: 'Check', answer: IN_USE, buttons: ['Open 4G', 'Check'] },
      prepare: () => press('Open 4G'),
      look: () => badge('state'),
    },
  ],
  [
    'base WiFi Connection',
    {
      page: ['Base', 'WiFi Connection'],
      quiet: ACCESS_POINTS,
      devices: baseStation,
      held: { press: 'Connect', answer: UP, buttons: ['Connect', 'Refresh List', 'Get WiFi Status'] },
      prepare: fillWifiForm,
      look: wifiForm,
    },
  ],
  [
    'base 4G Connection',
    {
      page: ['Base', '4G Connection'],
      quiet: IN_USE,
      devices: baseStation,
      held: { press: 'Open 4G', answer: IN_USE, buttons: ['Close 4G', 'Check'] },
      prepare: () => press('Open 4G'),
      look: () => [badge('state'), controls()],
    },
  ],
];

let host: FakeHost;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  closeAllToasts();
  removeFakeHost();
});

async function showPage(page: PageCase): Promise<void> {
  reply = () => page.quiet;
  ({ host } = await startConsole(page.devices));
  await open(...page.page);
}

describe.each(pages)('%s', (_name, page) => {
  it('holds its buttons and shows the busy indicator while a request runs', async () => {
    await showPage(page);
    expect(controls()).toEqual({ enabled: expect.arrayContaining([page.held.press]), busy: false });
    const later = deferred<string>();
    reply = () => later.promise;
    await press(page.held.press);
    expect(controls()).toEqual({ enabled: [], busy: true });

    later.resolve(page.held.answer);
    await settle();
    expect(controls()).toEqual({ enabled: page.held.buttons, busy: false });
  });

  it('keeps its state across navigation', async () => {
    await showPage(page);
    await page.prepare();
    const before = page.look();
    const calls = host.calls.length;
    const elsewhere: [Category, string] = page.page[0] === 'Rover' ? ['Base', '4G Connection'] : ['Rover', 'Status'];
    await open(...elsewhere);
    await open(...page.page);
    expect(page.look()).toEqual(before);
    if (!page.asksWhenShown) expect(host.calls).toHaveLength(calls);
  });
});
