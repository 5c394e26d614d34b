// The rover's Wi-Fi connection page, in the real frame, with a fake host for the rover's
// shell and the laptop's scan.
import { fireEvent, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connectCommand } from '../src/rover/wifiJoin';
import type { WifiNetwork } from '../src/native/client';
import { deferred, removeFakeHost, type FakeHost } from './fakeHost';
import {
  badge,
  closeAllToasts,
  controls,
  open,
  press,
  rover,
  settle,
  shellCommands,
  shown,
  startConsole,
  toastsFromNowOn,
  type Reply,
} from './fixtures/console';

const network = (ssid: string, mac = '00:11:22:33:44:55'): WifiNetwork => ({
  ssid,
  mac,
  channel: '6',
  signal_level: '-60',
  security: 'WPA2-Personal',
});
const ROUTE_VIA_WLAN0 = 'default via 127.88.0.1 metric 49\n';

let shell: (command: string) => Reply;
let scan: () => unknown;
let host: FakeHost;
let toasts: () => string[];
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  shell = () => '';
  scan = () => [network('Home'), network('Office')];
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  toasts = toastsFromNowOn();
});
afterEach(() => {
  closeAllToasts();
  removeFakeHost();
});

async function showPage(): Promise<void> {
  ({ host } = await startConsole({
    get_wifi_networks: () => scan(),
    execute_ssh_command: rover(
      () => ({ reject: 'no router here' }),
      (command) => shell(command),
    ),
  }));
  await open('Rover', 'WiFi Connection');
}

const select = () => within(shown()).getByRole('combobox') as HTMLSelectElement;
const options = () => [...select().options].map((option) => [option.textContent, option.value, option.disabled]);
const nameField = () => within(shown()).getByPlaceholderText('Input your WiFi name') as HTMLInputElement;
const passwordField = () => within(shown()).getByPlaceholderText('Input your WiFi password') as HTMLInputElement;
const type = (field: HTMLInputElement, text: string) => fireEvent.input(field, { target: { value: text } });
const choose = (position: number) => fireEvent.change(select(), { target: { selectedIndex: position + 1 } });
const PROMPT = ['Select your WiFi', '', true];

describe('rover Wi-Fi connection page, the form', () => {
  it('first shows the prompt, empty fields, a masked password and "Disconnected" in red, and runs nothing', async () => {
    scan = () => [];
    await showPage();
    expect(options()).toEqual([PROMPT]);
    expect(select().selectedIndex).toBe(0);
    expect([nameField().value, passwordField().value, passwordField().type]).toEqual(['', '', 'password']);
    expect(badge('status')).toEqual(['Disconnected', 'danger']);
    expect(controls()).toEqual({ enabled: ['Connect', 'Refresh List', 'Get WiFi Status'], busy: false });
    expect(shellCommands(host)).toEqual([]);
  });

  it('lists every scanned network in order, duplicates kept, names as plain text', async () => {
    scan = () => [network('Home', 'a'), network('<b>Café</b> & "x"', 'b'), network('Home', 'c'), network('', 'd')];
    await showPage();
    expect(options()).toEqual([
      PROMPT,
      ['Home', 'Home', false],
      ['<b>Café</b> & "x"', '<b>Café</b> & "x"', false],
      ['Home', 'Home', false],
      ['', '', false],
    ]);
    expect(select().querySelector('b')).toBeNull();
  });

  it('takes the start-up scan when it ends after the page was opened', async () => {
    const late = deferred<WifiNetwork[]>();
    scan = () => late.promise;
    await showPage();
    expect(options()).toEqual([PROMPT]);
    late.resolve([network('Late')]);
    await settle();
    expect(options()).toEqual([PROMPT, ['Late', 'Late', false]]);
  });

  it('copies the picked name into the name field, which stays editable and is what Connect uses', async () => {
    await showPage();
    await choose(1);
    expect([select().value, nameField().value]).toEqual(['Office', 'Office']);
    await type(nameField(), 'Office 5G');
    await type(passwordField(), "it's $ecret");
    await press('Connect');
    expect(shellCommands(host)).toEqual([connectCommand('Office 5G', "it's $ecret")]);
  });

  it('shows and hides the password with a labelled button', async () => {
    await showPage();
    await type(passwordField(), 'hunter2');
    await fireEvent.click(within(shown()).getByRole('button', { name: 'Show password' }));
    expect(passwordField().type).toBe('text');
    await fireEvent.click(within(shown()).getByRole('button', { name: 'Hide password' }));
    expect(passwordField().type).toBe('password');
  });
});

describe('rover Wi-Fi connection page, its actions', () => {
  // Each case starts from "List refreshed" in blue, so that every outcome shows.
  beforeEach(async () => {
    await showPage();
    await press('Refresh List');
    expect(badge('status')).toEqual(['List refreshed', 'info']);
    toasts = toastsFromNowOn();
  });

  it.each([
    [
      'Get WiFi Status',
      'default via 127.66.0.1 dev eth0 \n127.66.0.0/24 dev eth0\n',
      'Connected',
      'success: Get WiFi status successfully.',
    ],
    ['Get WiFi Status', '127.66.0.0/24 dev eth0\n', 'Disconnected', 'success: Get WiFi status successfully.'],
    ['Get WiFi Status', { reject: 'SSH session not initialized' }, 'List refreshed', 'error: Get WiFi status failed.'],
    ['Connect', ROUTE_VIA_WLAN0, 'Connected', 'success: Connect WiFi successfully.'],
    // A join that left the rover without a default route did not work: its own error toast.
    ['Connect', "Device 'wlan0' successfully activated\n", 'Disconnected', 'error: Connect WiFi failed.'],
    ['Connect', '', 'Disconnected', 'error: Connect WiFi failed.'],
    ['Connect', { reject: 'SSH session not initialized' }, 'List refreshed', 'error: Connect WiFi failed.'],
  ])('%s answered %j shows %s', async (button, reply, status, toast) => {
    shell = () => reply;
    await press(button);
    const colours: Record<string, string> = { Connected: 'success', Disconnected: 'danger', 'List refreshed': 'info' };
    expect(badge('status')).toEqual([status, colours[status]]);
    expect(toasts()).toEqual([toast]);
  });

  it('Get WiFi Status runs `ip route`', async () => {
    await press('Get WiFi Status');
    expect(shellCommands(host)).toEqual(['ip route']);
  });

  it('Connect with an empty name still runs the join', async () => {
    shell = () => '';
    await press('Connect');
    expect(shellCommands(host)).toEqual([connectCommand('', '')]);
    expect(badge('status')).toEqual(['Disconnected', 'danger']);
    expect(toasts()).toEqual(['error: Connect WiFi failed.']);
  });

  it('refuses a name that nmcli would read as an option, before anything is sent', async () => {
    await type(nameField(), '--ask');
    await type(passwordField(), 'pa55-word');
    await press('Connect');
    expect(shellCommands(host)).toEqual([]);
    expect(toasts()).toEqual(['error: Connect WiFi failed.']);
    expect(errors).toHaveBeenCalledWith(
      'Command execution failed:',
      'The network name "--ask" cannot be joined: nmcli would read it as an option, not a name',
    );
    expect(JSON.stringify(errors.mock.calls)).not.toContain('pa55-word');
  });

  it('writes a failed join to the diagnostic console without the password', async () => {
    await type(nameField(), 'Home');
    await type(passwordField(), 'pa55-word');
    shell = () => ({ reject: '[Session(-9)] Unable to send exec request' });
    await press('Connect');
    expect(errors).toHaveBeenCalledWith('Command execution failed:', '[Session(-9)] Unable to send exec request');
    expect(JSON.stringify(errors.mock.calls)).not.toContain('pa55-word');
  });

  it('Refresh List replaces the list, and a failed scan keeps it and says "Failed to refresh" in red', async () => {
    scan = () => [network('New')];
    await press('Refresh List');
    expect(options()).toEqual([PROMPT, ['New', 'New', false]]);
    expect(toasts()).toEqual(['success: Refresh List successfully.']);

    scan = () => Promise.reject('scanning tool cannot be started');
    await press('Refresh List');
    expect(badge('status')).toEqual(['Failed to refresh', 'danger']);
    expect(options()).toEqual([PROMPT, ['New', 'New', false]]);
    expect(toasts()).toEqual(['success: Refresh List successfully.', 'error: Refresh List failed.']);
    expect(errors).toHaveBeenCalledWith('Failed to refresh WiFi list:', 'scanning tool cannot be started');
  });
});
