// The rover's 4G page, in the real frame, with a fake rover relaying to a fake router.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeHost } from './fakeHost';
import {
  badge,
  closeAllToasts,
  controls,
  open,
  press,
  requests,
  rover,
  startConsole,
  toastsFromNowOn,
  type Reply,
} from './fixtures/console';

const LTE_ON = '{"cmd1":{"com":"ifname@lte","ab":"status","op":"=","v":"enable"}}';
const NETWORK_STATUS = '{"cmd1":{"com":"network@frame","op":"status"}}';
const IN_USE = '{"cmd1":{"ifname@lte":{"status":"valid","inuse":"enable"}}}';

let reply: Reply;
let toasts: () => string[];
let errors: ReturnType<typeof vi.spyOn>;
let sent: () => string[];

beforeEach(async () => {
  reply = IN_USE;
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  const { host } = await startConsole({ execute_ssh_command: rover(() => reply) });
  await open('Rover', '4G Connection');
  toasts = toastsFromNowOn();
  sent = () => requests(host);
});
afterEach(() => {
  closeAllToasts();
  removeFakeHost();
});

describe('rover 4G page', () => {
  it('first shows "Turned Off" in grey with both buttons ready, and sends nothing', () => {
    expect(badge('state')).toEqual(['Turned Off', 'bw']);
    expect(controls()).toEqual({ enabled: ['Open 4G', 'Check'], busy: false });
    expect(sent()).toEqual([]);
  });

  // Each case starts from "Turned On", so that a verdict of "off" shows.
  it.each([
    ['Open 4G', LTE_ON, IN_USE, 'Turned On', 'success'],
    ['Open 4G', LTE_ON, '{"cmd1":{"ifname@lte":{"status":"valid","inuse":"disable"}}}', 'Turned Off', 'bw'],
    ['Open 4G', LTE_ON, '{"cmd":{"ifname@lte":{"status":"valid","inuse":"enable"}}}', 'Turned Off', 'bw'],
    ['Open 4G', LTE_ON, '', 'Turned Off', 'bw'],
    ['Check', NETWORK_STATUS, IN_USE, 'Turned On', 'success'],
    ['Check', NETWORK_STATUS, '{"cmd1":{"ifname@lte":{"status":"valid","inuse":"disable"}}}', 'Turned Off', 'bw'],
    ['Check', NETWORK_STATUS, '{"cmd":{"ifname@lte":{"status":"valid","inuse":"enable"}}}', 'Turned Off', 'bw'],
    ['Check', NETWORK_STATUS, '', 'Turned Off', 'bw'],
  ])('%s sends %s; the reply %j gives %s', async (button, request, answer, state, colour) => {
    await press('Open 4G');
    reply = answer;
    await press(button);
    expect(sent()).toEqual([LTE_ON, request]);
    expect(badge('state')).toEqual([state, colour]);
    // Opening that leaves the link unused did not work; a check only reads, either way.
    const last =
      button === 'Check'
        ? 'success: Check 4G successfully.'
        : state === 'Turned On'
          ? 'success: Open 4G successfully.'
          : 'error: Open 4G failed.';
    expect(toasts()).toEqual(['success: Open 4G successfully.', last]);
  });

  it.each([
    ['Open 4G', 'error: Open 4G failed.'],
    ['Check', 'error: Check 4G failed.'],
  ])('%s without an SSH session shows its error toast and keeps the badge', async (button, toast) => {
    await press('Open 4G');
    reply = { reject: 'SSH session not initialized' };
    await press(button);
    expect(badge('state')).toEqual(['Turned On', 'success']);
    expect(toasts().at(-1)).toBe(toast);
    expect(errors).toHaveBeenCalledWith('Command execution failed:', 'SSH session not initialized');
  });
});
