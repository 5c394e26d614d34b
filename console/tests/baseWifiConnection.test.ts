// The base station's Wi-Fi connection page, in the real frame, with a fake router behind the
// direct exchange.
import { fireEvent, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from './fakeHost';
import {
  badge,
  baseRouter,
  closeAllToasts,
  controls,
  open,
  press,
  requests,
  shown,
  startConsole,
  toastsFromNowOn,
  type Reply,
} from './fixtures/console';

const LIST = '{"cmd":{"com":"ifname@wisp","op":"aplist"}}';
const STATUS = '{"cmd":{"com":"ifname@wisp","op":"status"}}';
const JOIN_START = '{"cmd":{"com":"ifname@wisp","op":"|","v":';
const join = (parameters: string) => `${JOIN_START}${parameters}}}`;
const UP = '{"cmd":{"status":"up"}}';

// Three access points as the router lists them: member names that are whole numbers, out of order.
const THREE = JSON.stringify({
  cmd: {
    '2': { ssid: 'Garden', secure: 3, wpa_encrypt: true, bssid: 'c' },
    '0': { ssid: 'Home', secure: 'wpa2', wpa_encrypt: 'aes', bssid: 'a' },
    '1': { ssid: 'Open net', wpa_encrypt: 0, bssid: 'b' },
  },
});

let router: (message: string) => Reply;
let sent: () => string[];
let toasts: () => string[];
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  router = (message) => (message === LIST ? THREE : UP);
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  const { host } = await startConsole({ socket_send_message: baseRouter((message) => router(message)) });
  sent = () => requests(host);
  await open('Base', 'WiFi Connection');
  toasts = toastsFromNowOn();
});
afterEach(() => {
  closeAllToasts();
  removeFakeHost();
});

const select = () => within(shown()).getByRole('combobox') as HTMLSelectElement;
const labels = () => [...select().options].map((option) => option.textContent);
const nameField = () => within(shown()).getByPlaceholderText('Input your WiFi name') as HTMLInputElement;
const passwordField = () => within(shown()).getByPlaceholderText('Input your WiFi password') as HTMLInputElement;
const type = (field: HTMLInputElement, text: string) => fireEvent.input(field, { target: { value: text } });
const choose = (position: number) => fireEvent.change(select(), { target: { selectedIndex: position + 1 } });
const PROMPT = 'Select your WiFi';

async function refreshWith(reply: Reply): Promise<void> {
  router = () => reply;
  await press('Refresh List');
}

describe('base Wi-Fi connection page, the form', () => {
  it('first shows the help, the prompt alone, empty fields and "Disconnected" in red, and sends nothing', () => {
    const help = [...shown().querySelectorAll('.status-info span, .status-info p')].map((line) => [
      line.textContent,
      line.className,
    ]);
    expect(help).toEqual([
      ['1、In case you cannot link Kelti with your Kelti app, or the update firmware is way too slow.', ''],
      ['2、Your laptop is connected to the Kelti-base WiFi before configuring base.', 'pl-8'],
      ['3、Configuring base network will take some time, please be patient.', 'pl-8'],
    ]);
    expect(labels()).toEqual([PROMPT]);
    expect(select().options[0]!.disabled).toBe(true);
    expect([nameField().value, passwordField().value, passwordField().type]).toEqual(['', '', 'password']);
    expect(within(shown()).getByRole('button', { name: 'Show password' })).toBeTruthy();
    expect(badge('status')).toEqual(['Disconnected', 'danger']);
    expect(controls()).toEqual({ enabled: ['Connect', 'Refresh List', 'Get WiFi Status'], busy: false });
    expect(sent()).toEqual([]);
  });

  it.each([
    ['an object with whole-number member names out of order', THREE, ['Home', 'Open net', 'Garden']],
    ['an array', '{"cmd":[{"ssid":"A"},{"ssid":"B"},{"ssid":"C"}]}', ['A', 'B', 'C']],
    [
      'an object with other member names',
      '{"cmd":{"z":{"ssid":"Z"},"7":{"ssid":"Seven"},"a":{"ssid":"A"}}}',
      ['Seven', 'Z', 'A'],
    ],
    [
      'names that look like markup',
      '{"cmd":[{"ssid":"<img src=x onerror=alert(1)>"}]}',
      ['<img src=x onerror=alert(1)>'],
    ],
  ])('Refresh List lists the records of %s in reading order', async (_case, reply, expected) => {
    await refreshWith(reply);
    expect(sent()).toEqual([LIST]);
    expect(labels()).toEqual([PROMPT, ...expected]);
    expect(select().querySelector('img')).toBeNull();
    expect(toasts()).toEqual(['success: Refresh List successfully.']);
  });

  it.each([
    [
      'is not JSON',
      'aplist busy',
      [PROMPT, 'Home', 'Open net', 'Garden'],
      'unusable router reply (not-json): "aplist busy"',
    ],
    [
      'cannot be exchanged',
      { reject: 'Failed to read data from server' },
      [PROMPT, 'Home', 'Open net', 'Garden'],
      'Failed to read data from server',
    ],
    ['has no cmd', '{"result":"ok"}', [PROMPT], 'unusable router reply (no-list): "{\\"result\\":\\"ok\\"}"'],
    ['has a null cmd', '{"cmd":null}', [PROMPT], 'unusable router reply (no-list): "{\\"cmd\\":null}"'],
  ])('a list reply that %s fails the refresh, keeping or emptying the list', async (_case, reply, expected, logged) => {
    await refreshWith(THREE);
    await refreshWith(reply);
    expect(labels()).toEqual(expected);
    expect(toasts()).toEqual(['success: Refresh List successfully.', 'error: Refresh List failed.']);
    expect(errors).toHaveBeenCalledWith('Command execution failed:', logged);
  });

  it('leaves the badge, the fields and the pick alone on Refresh List', async () => {
    await press('Get WiFi Status');
    await refreshWith(THREE);
    await choose(2);
    await type(passwordField(), 'secret');
    await refreshWith(THREE);
    expect(badge('status')).toEqual(['Connected', 'success']);
    expect([nameField().value, passwordField().value]).toEqual(['Garden', 'secret']);
  });
});

describe('base Wi-Fi connection page, the join', () => {
  beforeEach(() => refreshWith(THREE));

  it.each([
    ['before any pick: both as ""', undefined, '{"peer":"","wpa_key":"pw","wpa_encrypt":"","secure":""}'],
    ['after "Home": strings', 0, '{"peer":"Home","wpa_key":"pw","wpa_encrypt":"aes","secure":"wpa2"}'],
    ['after "Garden": a boolean and a number', 2, '{"peer":"Garden","wpa_key":"pw","wpa_encrypt":true,"secure":3}'],
    ['after "Open net", which has no secure: no secure', 1, '{"peer":"Open net","wpa_key":"pw","wpa_encrypt":0}'],
  ])('carries the remembered values %s', async (_case, position, parameters) => {
    if (position !== undefined) await choose(position);
    await type(passwordField(), 'pw');
    await press('Connect');
    expect(sent().at(-1)).toBe(join(parameters));
  });

  it('fills the name field from the pick and joins with the edited name, escaped as JSON', async () => {
    await choose(2);
    expect(nameField().value).toBe('Garden');
    await type(nameField(), 'Garden "5G" \\ 日本');
    await type(passwordField(), 'a"b\\c');
    await press('Connect');
    expect(sent().at(-1)).toBe(
      join('{"peer":"Garden \\"5G\\" \\\\ 日本","wpa_key":"a\\"b\\\\c","wpa_encrypt":true,"secure":3}'),
    );
  });

  it.each([
    ['Connect', UP, 'Connected', 'success', 'success: Connect WiFi successfully.'],
    // A join that left the uplink down did not work; a status question only reads.
    ['Connect', '{"cmd":{"status":"down"}}', 'Disconnected', 'danger', 'error: Connect WiFi failed.'],
    ['Connect', '', 'Disconnected', 'danger', 'error: Connect WiFi failed.'],
    ['Connect', '{"cmd1":{"status":"up"}}', 'Disconnected', 'danger', 'error: Connect WiFi failed.'],
    ['Get WiFi Status', UP, 'Connected', 'success', 'success: Get WiFi status successfully.'],
    ['Get WiFi Status', '{"cmd":{"status":"UP"}}', 'Disconnected', 'danger', 'success: Get WiFi status successfully.'],
    ['Get WiFi Status', 'not json', 'Disconnected', 'danger', 'success: Get WiFi status successfully.'],
  ])('%s answered %j shows %s', async (button, reply, status, colour, toast) => {
    // From the opposite verdict, so that the change shows.
    router = () => (status === 'Connected' ? '' : UP);
    await press('Get WiFi Status');
    toasts = toastsFromNowOn();
    router = () => reply;
    await press(button);
    expect(badge('status')).toEqual([status, colour]);
    expect(toasts()).toEqual([toast]);
    if (button === 'Get WiFi Status') expect(sent().at(-1)).toBe(STATUS);
  });

  it.each([
    ['Connect', 'error: Connect WiFi failed.'],
    ['Get WiFi Status', 'error: Get WiFi status failed.'],
  ])('%s keeps the status when the exchange fails', async (button, toast) => {
    router = () => UP;
    await press('Get WiFi Status');
    toasts = toastsFromNowOn();
    router = () => ({ reject: 'Failed to connect to server: connection timed out' });
    await press(button);
    expect(badge('status')).toEqual(['Connected', 'success']);
    expect(toasts()).toEqual([toast]);
    expect(errors).toHaveBeenLastCalledWith(
      'Command execution failed:',
      'Failed to connect to server: connection timed out',
    );
  });
});
