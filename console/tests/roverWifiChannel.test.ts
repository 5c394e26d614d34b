// The rover's Wi-Fi channel page, in the real frame, with a fake rover relaying to a fake
// router. The channel draw is pinned by fixing Math.random.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { drawChannel } from '../src/pages/wifiChannel/channel';
import { deferred, removeFakeHost } from './fakeHost';
import {
  badge,
  closeAllToasts,
  controls,
  open,
  press,
  requests,
  rover,
  settle,
  startConsole,
  toastsFromNowOn,
  type Reply,
} from './fixtures/console';

const READ = '{ "cmd1": { "com":"wifi@n"}}';
const setTo = (channel: number) => `{"cmd1":{"com":"wifi@n","ab":"channel", "op":"=","v":"${channel}" }}`;
const atChannel = (channel: unknown) => JSON.stringify({ cmd1: { channel } });
// Math.random() = 0.5 draws channel 6.
const DRAWN = 6;

let readReply: () => Reply;
let setReply: () => Reply;
let sent: () => string[];
let toasts: () => string[];
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  readReply = () => atChannel(1);
  setReply = () => '{"cmd1":{"result":"true"}}';
  vi.spyOn(Math, 'random').mockReturnValue(0.5);
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  toasts = toastsFromNowOn();
  const { host } = await startConsole({
    execute_ssh_command: rover((request) => (request === READ ? readReply() : setReply())),
  });
  sent = () => requests(host);
});
afterEach(() => {
  closeAllToasts();
  removeFakeHost();
});

const showPage = () => open('Rover', 'WiFi Channel');
const showAgain = async () => {
  await open('Rover', 'Status');
  await showPage();
};

describe('channel draw', () => {
  it.each([
    [0, 1],
    [1 / 11 - 1e-9, 1],
    [1 / 11, 2],
    [0.5, 6],
    [10 / 11, 11],
    [1 - 1e-12, 11],
  ])('turns the random fraction %d into channel %d', (fraction, channel) => {
    expect(drawChannel(() => fraction)).toBe(channel);
  });
});

describe('rover Wi-Fi channel page, when shown', () => {
  it.each([
    ['channel 1', atChannel(1), [READ], 'unknown'],
    ['channel "1"', atChannel('1'), [READ], 'unknown'],
    ['no channel', '{"cmd1":{}}', [READ], 'unknown'],
    ['a channel that is not a number', atChannel('auto'), [READ], 'unknown'],
    // The laptop is on this hotspot: a channel from 1 to 11 is good and stays.
    ['channel 6', atChannel(6), [READ], 'unknown'],
    ['channel "11"', atChannel('11'), [READ], 'unknown'],
    ['channel 0', atChannel(0), [READ], 'unknown'],
    ['channel 12', atChannel(12), [READ, setTo(DRAWN), READ], String(DRAWN)],
    ['5 GHz channel "36"', atChannel('36'), [READ, setTo(DRAWN), READ], String(DRAWN)],
  ])('with the router at %s reads, and switches only outside 1 to 11', async (_case, reply, expected, text) => {
    readReply = () => reply;
    await showPage();
    expect(sent()).toEqual(expected);
    expect(badge('channel')).toEqual([text, '']);
    expect(toasts()).toEqual(['success: Check WiFi Channel successfully.']);
  });

  it('keeps the colour that Switch Channel gave when it switches by itself', async () => {
    await showPage();
    setReply = () => 'set failed';
    vi.mocked(Math.random).mockReturnValue(0.9);
    await press('Switch Channel');
    expect(badge('channel')).toEqual(['10', 'bw']);

    readReply = () => atChannel(36);
    setReply = () => '{"result":"true"}';
    vi.mocked(Math.random).mockReturnValue(0.2);
    await showAgain();
    expect(badge('channel')).toEqual(['3', 'bw']);
    expect(sent().slice(-3)).toEqual([READ, setTo(3), READ]);
  });

  it.each([
    ['a reply that is not JSON', () => 'nc: connect failed', [READ], 'unknown'],
    ['an empty reply (router unreachable)', () => '', [READ], 'unknown'],
    ['a reply without cmd1', () => '{"cmd":{"channel":6}}', [READ], 'unknown'],
    ['no SSH session', () => ({ reject: 'SSH session not initialized' }), [READ], 'unknown'],
  ])('fails its check on %s and leaves the badge', async (_case, reply, expected, text) => {
    readReply = reply;
    await showPage();
    expect(sent()).toEqual(expected);
    expect(badge('channel')).toEqual([text, '']);
    expect(toasts()).toEqual(['error: Check WiFi Channel failed.']);
    expect(errors).toHaveBeenCalledWith('Command execution failed:', expect.any(String));
  });

  it('keeps a switch that was answered when the confirming read fails', async () => {
    let reads = 0;
    readReply = () => (++reads === 1 ? atChannel(36) : { reject: 'Failed to read from channel' });
    await showPage();
    expect(sent()).toEqual([READ, setTo(DRAWN), READ]);
    expect(badge('channel')).toEqual([String(DRAWN), '']);
    expect(toasts()).toEqual(['error: Check WiFi Channel failed.']);
  });

  it('checks again on every showing, keeping what it set', async () => {
    readReply = () => atChannel(44);
    await showPage();
    readReply = () => atChannel(1);
    await showAgain();
    expect(sent()).toEqual([READ, setTo(DRAWN), READ, READ]);
    expect(badge('channel')).toEqual([String(DRAWN), '']);
  });

  it('starts another check when shown again while one runs; the first to end frees the buttons', async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    const pending = [first, second];
    readReply = () => pending.shift()!.promise;
    await showPage();
    expect(controls()).toEqual({ enabled: [], busy: true });
    await showAgain();
    expect(sent()).toEqual([READ, READ]);

    second.resolve(atChannel(1));
    await settle();
    expect(controls()).toEqual({ enabled: ['Switch Channel', 'Check'], busy: false });
    first.resolve(atChannel(1));
    await settle();
    expect(toasts()).toEqual([
      'success: Check WiFi Channel successfully.',
      'success: Check WiFi Channel successfully.',
    ]);
  });
});

describe('rover Wi-Fi channel page, its buttons', () => {
  beforeEach(showPage);

  // The acceptance test that colours the badge also picks the toast: no green "successfully"
  // for a router that answered with an error, garbage or nothing.
  it.each([
    ['{"cmd1":{"result":"true"}}', 'success', 'success: Switch WiFi Channel successfully.'],
    ['channel changed successfully', 'success', 'success: Switch WiFi Channel successfully.'],
    ['{"true_value":0}', 'success', 'success: Switch WiFi Channel successfully.'],
    ['{"cmd1":{"result":"True"}}', 'bw', 'error: Switch WiFi Channel failed.'],
    ['{"error":"channel must be 1 to 11"}', 'bw', 'error: Switch WiFi Channel failed.'],
    ['Successfully', 'bw', 'error: Switch WiFi Channel failed.'],
    ['', 'bw', 'error: Switch WiFi Channel failed.'],
  ])('Switch Channel sets the drawn channel; the reply %j colours the badge %s', async (reply, colour, toast) => {
    toasts = toastsFromNowOn();
    setReply = () => reply;
    await press('Switch Channel');
    expect(sent().at(-1)).toBe(setTo(DRAWN));
    expect(badge('channel')).toEqual([String(DRAWN), colour]);
    expect(toasts()).toEqual([toast]);
  });

  it('keeps badge text and colour when a switch fails', async () => {
    await press('Switch Channel');
    toasts = toastsFromNowOn();
    setReply = () => ({ reject: 'SSH session not initialized' });
    vi.mocked(Math.random).mockReturnValue(0);
    await press('Switch Channel');
    expect(badge('channel')).toEqual([String(DRAWN), 'success']);
    expect(toasts()).toEqual(['error: Switch WiFi Channel failed.']);
    expect(errors).toHaveBeenCalledWith('Command execution failed:', 'SSH session not initialized');
  });

  it('Check reads like a showing does', async () => {
    toasts = toastsFromNowOn();
    readReply = () => atChannel(9);
    await press('Check');
    expect(sent().slice(1)).toEqual([READ]);
    readReply = () => atChannel(100);
    await press('Check');
    expect(sent().slice(2)).toEqual([READ, setTo(DRAWN), READ]);
    expect(toasts()).toEqual([
      'success: Check WiFi Channel successfully.',
      'success: Check WiFi Channel successfully.',
    ]);
  });
});
