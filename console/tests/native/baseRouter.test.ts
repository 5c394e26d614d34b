// The base station pages through kelti-bridge's real socket_send_message to a fake router on
// loopback: the exact bytes of each request as the router receives them. Runs in jsdom, not
// node, because the pages themselves build the requests; the native side is a real process.
import { fireEvent, within } from '@testing-library/svelte';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from '../fakeHost';
import { badge, closeAllToasts, controls, open, renderConsole, shown } from '../fixtures/console';
import { KeltiBridge } from './harness';

// The pages read the router's address when their modules load, so the build-profile setting
// must point at the fake router before anything is imported.
const router = await vi.hoisted(async () => {
  const { startFakeRouter } = await import('../fixtures/network/fakeRouter');
  const started = await startFakeRouter();
  vi.stubEnv('VITE_ROUTER_HOST', '127.0.0.1');
  vi.stubEnv('VITE_ROUTER_PORT', String(started.port));
  return started;
});

const IN_USE = '{"cmd1":{"ifname@lte":{"status":"valid","inuse":"enable"}}}';
const ACCESS_POINTS = '{"cmd":{"1":{"ssid":"Café","secure":3,"wpa_encrypt":true},"0":{"ssid":"Home","secure":"wpa2"}}}';

let native: KeltiBridge;

beforeAll(async () => {
  native = new KeltiBridge();
  window.__KELTI_NATIVE__ = {
    // The start-up scan stays here: the laptop's own radio is no business of these tests.
    invoke: (command, args) => (command === 'get_wifi_networks' ? Promise.resolve([]) : native.invoke(command, args)),
    confirm: async () => false,
    saveSupportFile: async () => null,
  };
});
beforeEach(renderConsole);
afterEach(() => closeAllToasts());
afterAll(async () => {
  removeFakeHost();
  await native.close();
  await router.stop();
});

/** Presses a button and waits until the router saw the request and the page took the answer. */
async function press(name: string): Promise<Buffer> {
  const before = router.requests.length;
  await fireEvent.click(within(shown()).getByRole('button', { name }));
  await router.closed(before + 1);
  await vi.waitFor(() => expect(controls().busy).toBe(false), { timeout: 10_000 });
  expect(router.requests).toHaveLength(before + 1);
  return router.requests[before]!;
}

/** The received bytes are exactly the UTF-8 bytes of `text`: shown as text when they differ. */
function expectOnWire(received: Buffer, text: string): void {
  expect(received.toString('utf8')).toBe(text);
  expect(received.equals(Buffer.from(text, 'utf8'))).toBe(true);
}

describe('base station requests on the wire', () => {
  it('Wi-Fi page: list, join and status, each exactly its text with no line feed', async () => {
    await open('Base', 'WiFi Connection');
    router.reply = () => ACCESS_POINTS;
    expectOnWire(await press('Refresh List'), '{"cmd":{"com":"ifname@wisp","op":"aplist"}}');
    const select = within(shown()).getByRole('combobox') as HTMLSelectElement;
    expect([...select.options].map((option) => option.textContent)).toEqual(['Select your WiFi', 'Home', 'Café']);

    await fireEvent.change(select, { target: { selectedIndex: 2 } });
    await fireEvent.input(within(shown()).getByPlaceholderText('Input your WiFi password'), {
      target: { value: 'pä"ss\\' },
    });
    router.reply = () => '{"cmd":{"status":"up"}}';
    expectOnWire(
      await press('Connect'),
      '{"cmd":{"com":"ifname@wisp","op":"|","v":{"peer":"Café","wpa_key":"pä\\"ss\\\\","wpa_encrypt":true,"secure":3}}}',
    );
    expect(badge('status')).toEqual(['Connected', 'success']);

    router.reply = () => '{"cmd":{"status":"down"}}';
    expectOnWire(await press('Get WiFi Status'), '{"cmd":{"com":"ifname@wisp","op":"status"}}');
    expect(badge('status')).toEqual(['Disconnected', 'danger']);
  });

  it('4G page: on, off and the network status', async () => {
    await open('Base', '4G Connection');
    router.reply = () => IN_USE;
    expectOnWire(await press('Open 4G'), '{"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"enable"}}');
    expect(badge('state')).toEqual(['Turned On', 'success']);

    router.reply = () => '{"cmd1":{"ifname@lte":{"status":"valid","inuse":"disable"}}}';
    expectOnWire(await press('Close 4G'), '{"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"disable"}}');
    expect(badge('state')).toEqual(['Turned Off', 'bw']);

    expectOnWire(await press('Check'), '{"cmd1":{"com":"network@frame","op":"status"}}');
    expect(native.logLines.filter((line) => line === 'Socket connected')).toHaveLength(router.requests.length);
    expect(native.otherLines).toEqual([]);
  });
});
