// The base station's 4G page, in the real frame, with a fake router behind the direct exchange.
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
  startConsole,
  toastsFromNowOn,
  type Reply,
} from './fixtures/console';

const LTE_ON = '{"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"enable"}}';
const LTE_OFF = '{"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"disable"}}';
const NETWORK_STATUS = '{"cmd1":{"com":"network@frame","op":"status"}}';
const IN_USE = '{"cmd1":{"ifname@lte":{"status":"valid","inuse":"enable"}}}';
const NOT_IN_USE = '{"cmd1":{"ifname@lte":{"status":"valid","inuse":"disable"}}}';
// The router answers in the wrapper the request came in; only the cmd1 form counts.
const IN_USE_UNDER_CMD = '{"cmd":{"ifname@lte":{"status":"valid","inuse":"enable"}}}';

let reply: Reply;
let sent: () => string[];
let toasts: () => string[];
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  reply = IN_USE;
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  const { host } = await startConsole({ socket_send_message: baseRouter(() => reply) });
  sent = () => requests(host);
  await open('Base', '4G Connection');
});
afterEach(() => {
  closeAllToasts();
  removeFakeHost();
});

async function turnOn(): Promise<void> {
  reply = IN_USE;
  await press('Open 4G');
  expect(badge('state')).toEqual(['Turned On', 'success']);
  toasts = toastsFromNowOn();
}

describe('base 4G page', () => {
  it('first shows "Open 4G" and "Turned Off" in grey, and sends nothing', () => {
    expect(badge('state')).toEqual(['Turned Off', 'bw']);
    expect(controls()).toEqual({ enabled: ['Open 4G', 'Check'], busy: false });
    expect(sent()).toEqual([]);
  });

  it.each([
    ['Turned Off', 'Open 4G', LTE_ON, IN_USE, 'Turned On', 'Close 4G', 'success: Open 4G successfully.'],
    // The state test picks the toast: a switch the router did not make is not a success.
    ['Turned Off', 'Open 4G', LTE_ON, IN_USE_UNDER_CMD, 'Turned Off', 'Open 4G', 'error: Open 4G failed.'],
    [
      'Turned Off',
      'Open 4G',
      LTE_ON,
      { reject: 'Failed to connect to server: connection timed out' },
      'Turned Off',
      'Open 4G',
      'error: Open 4G failed.',
    ],
    ['Turned On', 'Close 4G', LTE_OFF, NOT_IN_USE, 'Turned Off', 'Open 4G', 'success: Close 4G successfully.'],
    ['Turned On', 'Close 4G', LTE_OFF, '', 'Turned Off', 'Open 4G', 'success: Close 4G successfully.'],
    ['Turned On', 'Close 4G', LTE_OFF, IN_USE, 'Turned On', 'Close 4G', 'error: Close 4G failed.'],
    [
      'Turned On',
      'Close 4G',
      LTE_OFF,
      { reject: 'Failed to read data from server' },
      'Turned On',
      'Close 4G',
      'error: Close 4G failed.',
    ],
  ])(
    'from %s, the toggle reads %s and sends %s; reply %j gives %s and %s',
    async (from, label, request, answer, state, nextLabel, toast) => {
      if (from === 'Turned On') await turnOn();
      toasts = toastsFromNowOn();
      reply = answer;
      await press(label);
      expect(sent().at(-1)).toBe(request);
      expect(badge('state')[0]).toBe(state);
      expect(controls().enabled).toEqual([nextLabel, 'Check']);
      expect(toasts()).toEqual([toast]);
    },
  );

  it.each([
    ['Turned Off', IN_USE, 'Turned On', 'success: Check 4G successfully.'],
    ['Turned On', IN_USE_UNDER_CMD, 'Turned Off', 'success: Check 4G successfully.'],
    [
      'Turned On',
      { reject: 'Failed to connect to server: Connection refused (os error 111)' },
      'Turned On',
      'error: Check 4G failed.',
    ],
  ])('Check from %s sends the network status request; reply %j gives %s', async (from, answer, state, toast) => {
    if (from === 'Turned On') await turnOn();
    toasts = toastsFromNowOn();
    reply = answer;
    await press('Check');
    expect(sent().at(-1)).toBe(NETWORK_STATUS);
    expect(badge('state')[0]).toBe(state);
    expect(toasts()).toEqual([toast]);
  });

  it('writes a switch the router did not make to the diagnostic console', async () => {
    reply = NOT_IN_USE;
    await press('Open 4G');
    expect(errors).toHaveBeenCalledWith(
      'Command execution failed:',
      'the device answered, but the action did not take effect',
    );
  });

  it('writes an exchange failure to the diagnostic console', async () => {
    reply = { reject: 'Failed to connect to server: connection timed out' };
    await press('Check');
    expect(errors).toHaveBeenCalledWith(
      'Command execution failed:',
      'Failed to connect to server: connection timed out',
    );
  });
});
