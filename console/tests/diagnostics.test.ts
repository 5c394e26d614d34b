// The Diagnostics view in the real console, over a fake host that keeps a diagnostic log as the
// host's contract has it (lines after `after`, and `last`), answers the connection check and
// saves the support file.
import { fireEvent, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CheckStep, DiagnosticLine } from '../src/native/client';
import {
  DiagnosticLogReader,
  KEPT_LINES,
  POLL_INTERVAL_MS,
  READ_FAILED,
} from '../src/diagnostics/diagnosticLog.svelte';
import { deferred, removeFakeHost, type FakeHost } from './fakeHost';
import {
  baseRouter,
  closeAllToasts,
  open,
  press,
  requests,
  rover,
  settle,
  startConsole,
  toastsFromNowOn,
} from './fixtures/console';
import { DEMO_ROUTER, DEMO_ROVER } from './fixtures/demoEndpoints';

const IN_USE = '{"cmd1":{"ifname@lte":{"status":"valid","inuse":"enable"}}}';

/** The host's diagnostic log: lines are added by the test, read by the view. */
class HostLog {
  readonly lines: DiagnosticLine[] = [];
  add(level: DiagnosticLine['level'], text: string, source = 'page'): void {
    const seq = this.lines.length + 1;
    const time = `2025-03-14 09:26:${String(seq % 60).padStart(2, '0')}.${String(seq).padStart(3, '0')}`;
    this.lines.push({ seq, time, level, source, text });
  }
  read = (args: Record<string, unknown>) => ({
    lines: this.lines.filter((line) => line.seq > Number(args.after ?? 0)),
    last: this.lines.at(-1)?.seq ?? 0,
  });
}

let host: FakeHost;
let hostLog: HostLog;
let checkAnswer: () => unknown;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  hostLog = new HostLog();
  checkAnswer = () => ({ steps: [] });
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  ({ host } = await startConsole({
    read_diagnostic_log: (args) => hostLog.read(args),
    check_connection: () => checkAnswer(),
    execute_ssh_command: rover(() => IN_USE),
    socket_send_message: baseRouter(() => IN_USE),
  }));
});
afterEach(() => {
  closeAllToasts();
  removeFakeHost();
  vi.useRealTimers();
});

const view = () => screen.getByRole('region', { name: 'Diagnostics' });
const logBox = () => within(view()).getByRole('log', { name: 'Log' });
const shownTexts = () => [...logBox().querySelectorAll('.text')].map((element) => element.textContent);
const readCalls = () => host.calls.filter((call) => call.command === 'read_diagnostic_log').map((call) => call.args);

async function openView(): Promise<void> {
  await fireEvent.click(screen.getByRole('button', { name: 'Diagnostics' }));
  await settle();
}

async function pressInView(name: string): Promise<void> {
  await fireEvent.click(within(view()).getByRole('button', { name }));
  await settle();
}

async function elapse(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}

describe('the log', () => {
  it('is read while the view is open, each time after the last line read, and not while it is closed', async () => {
    vi.useFakeTimers();
    hostLog.add('info', 'program started', 'program');
    hostLog.add('error', 'Error scanning for WiFi networks: no wireless interface');
    await openView();
    expect(shownTexts()).toEqual(['program started', 'Error scanning for WiFi networks: no wireless interface']);

    hostLog.add('info', 'connected to 127.0.0.1:2222', 'ssh');
    await elapse(POLL_INTERVAL_MS);
    expect(shownTexts()).toHaveLength(3);
    await elapse(POLL_INTERVAL_MS);

    await fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    const whileOpen = readCalls().length;
    hostLog.add('warning', 'host key changed', 'ssh');
    await elapse(10 * POLL_INTERVAL_MS);
    expect(readCalls()).toHaveLength(whileOpen);

    await openView();
    expect(readCalls()).toEqual([{ after: 0 }, { after: 2 }, { after: 3 }, { after: 3 }]);
    expect(shownTexts()).toEqual([
      'program started',
      'Error scanning for WiFi networks: no wireless interface',
      'connected to 127.0.0.1:2222',
      'host key changed',
    ]);
  });

  it('shows each line with its time, level and source, and errors with warnings only when asked', async () => {
    hostLog.add('info', 'program started', 'program');
    hostLog.add('warning', 'kelti bridge: dropped an answer that no call is waiting for');
    hostLog.add('error', 'Command execution failed: SSH session not initialized');
    await openView();
    const line = logBox().querySelectorAll('li')[2]!;
    expect(line.textContent?.replace(/\s+/g, ' ')).toBe(
      '2025-03-14 09:26:03.003 error page Command execution failed: SSH session not initialized',
    );
    await fireEvent.click(within(view()).getByRole('radio', { name: 'Errors and warnings' }));
    expect(shownTexts()).toEqual([
      'kelti bridge: dropped an answer that no call is waiting for',
      'Command execution failed: SSH session not initialized',
    ]);
    await fireEvent.click(within(view()).getByRole('radio', { name: 'Everything' }));
    expect(shownTexts()).toHaveLength(3);
  });

  it('says so when there is nothing to show', async () => {
    hostLog.add('info', 'program started', 'program');
    await openView();
    await fireEvent.click(within(view()).getByRole('radio', { name: 'Errors and warnings' }));
    expect(logBox().textContent?.trim()).toBe('No errors or warnings.');
  });

  // Without the view: five thousand lines drawn by jsdom take longer than the point needs.
  it('keeps as many lines as the host holds, dropping the oldest', async () => {
    for (let i = 1; i <= KEPT_LINES + 3; i++) hostLog.add('info', `line ${i}`);
    const reader = new DiagnosticLogReader();
    reader.start();
    await settle();
    reader.stop();
    const texts = reader.lines.map((line) => line.text);
    expect([texts.length, texts[0], texts.at(-1)]).toEqual([KEPT_LINES, 'line 4', `line ${KEPT_LINES + 3}`]);
  });

  it('logs a failed read once, not once a poll, and goes on reading', async () => {
    vi.useFakeTimers();
    let failing = true;
    host.native.invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
      if (command !== 'read_diagnostic_log') throw `command ${command} not found`;
      if (failing) throw 'command read_diagnostic_log not found';
      return hostLog.read(args);
    });
    await openView();
    await elapse(5 * POLL_INTERVAL_MS);
    expect(errors.mock.calls.filter(([prefix]) => prefix === READ_FAILED)).toEqual([
      [READ_FAILED, 'command read_diagnostic_log not found'],
    ]);
    failing = false;
    hostLog.add('info', 'program started', 'program');
    await elapse(POLL_INTERVAL_MS);
    expect(shownTexts()).toEqual(['program started']);
  });

  it.each([
    ['no object', 'lines'],
    ['a line without its level', { lines: [{ seq: 1, time: 't', source: 'page', text: 'x' }], last: 1 }],
    ['no last', { lines: [] }],
  ])('takes nothing from an answer with %s, and logs why', async (_name, answer) => {
    host.native.invoke = vi.fn(async () => answer);
    await openView();
    expect(shownTexts()).toEqual([]);
    expect(errors).toHaveBeenCalledWith(READ_FAILED, expect.stringMatching(/^(expected|a diagnostic log line)/));
  });

  // Layout is the browser's: the box's size and place are given here as a browser would report them.
  it('follows new lines while scrolled to its end, and stays where the reader scrolled to otherwise', async () => {
    vi.useFakeTimers();
    hostLog.add('info', 'first');
    await openView();
    const box = logBox();
    let scrollTop = 0;
    Object.defineProperties(box, {
      scrollHeight: { get: () => 20 * box.querySelectorAll('li').length },
      clientHeight: { get: () => 40 },
      scrollTop: { get: () => scrollTop, set: (value: number) => (scrollTop = Math.min(value, box.scrollHeight - 40)) },
    });
    for (let i = 0; i < 3; i++) hostLog.add('info', `more ${i}`);
    await elapse(POLL_INTERVAL_MS);
    expect(scrollTop).toBe(80 - 40);

    scrollTop = 0;
    await fireEvent.scroll(box);
    hostLog.add('info', 'while reading the top');
    await elapse(POLL_INTERVAL_MS);
    expect(scrollTop).toBe(0);

    scrollTop = box.scrollHeight - 40;
    await fireEvent.scroll(box);
    hostLog.add('info', 'back at the end');
    await elapse(POLL_INTERVAL_MS);
    expect(scrollTop).toBe(box.scrollHeight - 40);
  });

  it('copies the lines shown, whole, as plain text', async () => {
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const toasts = toastsFromNowOn();
    hostLog.add('info', 'program started', 'program');
    hostLog.add('error', 'Error connecting to SSH: connection timed out');
    await openView();
    await fireEvent.click(within(view()).getByRole('radio', { name: 'Errors and warnings' }));
    await fireEvent.click(within(view()).getByRole('button', { name: 'Copy' }));
    await settle();
    expect(writeText).toHaveBeenCalledWith(
      '2025-03-14 09:26:02.002 error   page    Error connecting to SSH: connection timed out\n',
    );
    expect(toasts()).toEqual(['success: Log copied.']);
    Reflect.deleteProperty(navigator, 'clipboard');
  });
});

const STEPS: CheckStep[] = [
  { name: 'wifi', title: 'Laptop Wi-Fi', verdict: 'ok', text: 'Joined "Kelti-rover".' },
  { name: 'rover_reach', title: 'Rover reachable', verdict: 'warning', text: 'Answered after 2.1 s.' },
  { name: 'rover_ssh', title: 'Rover SSH', verdict: 'failed', text: 'No SSH server answered. Restart the rover.' },
  { name: 'rover_session', title: 'Rover session', verdict: 'skipped', text: 'The rover has no SSH server.' },
  { name: 'router', title: 'Router', verdict: 'skipped', text: 'Connect to the rover first.' },
];

describe('the connection check', () => {
  const steps = () =>
    within(view())
      .queryAllByRole('listitem')
      .filter((item) => item.closest('.steps'))
      .map((item) => item.textContent?.replace(/\s+/g, ' ').trim());

  it('shows each step with its verdict in words, its title and its text, and is busy meanwhile', async () => {
    const answer = deferred<unknown>();
    checkAnswer = () => answer.promise;
    await openView();
    await pressInView('Check connection');
    expect(within(view()).getByRole('status', { name: 'Checking the connection…' })).toBeTruthy();
    expect(within(view()).getByRole('button', { name: 'Check connection' })).toHaveProperty('disabled', true);

    answer.resolve({ steps: STEPS });
    await settle();
    expect(within(view()).queryByRole('status')).toBeNull();
    expect(steps()).toEqual([
      '✓ OK Laptop Wi-Fi Joined "Kelti-rover".',
      '! Warning Rover reachable Answered after 2.1 s.',
      '✕ Failed Rover SSH No SSH server answered. Restart the rover.',
      '– Skipped Rover session The rover has no SSH server.',
      '– Skipped Router Connect to the rover first.',
    ]);
    const colours = [...view().querySelectorAll('.steps .badge')].map((badge) =>
      ['success', 'warning', 'danger', 'bw'].filter((colour) => badge.classList.contains(colour)).join(' '),
    );
    expect(colours).toEqual(['success', 'warning', 'danger', 'bw', 'bw']);
  });

  // The check must look at the road exactly as the pages take it: what the 4G pages' Check
  // buttons send is what the check is given.
  it('is given the addresses, the router request and the relay command that the pages use', async () => {
    await open('Base', '4G Connection');
    await press('Check');
    await open('Rover', '4G Connection');
    await press('Check');
    const [direct] = requests(host);
    const relayed = host.calls.filter((call) => call.command === 'execute_ssh_command').at(-1)?.args.command;

    await openView();
    await pressInView('Check connection');
    const check = host.calls.find((call) => call.command === 'check_connection');
    expect(check?.args).toEqual({
      rover_ip: DEMO_ROVER.host,
      rover_port: DEMO_ROVER.port,
      router_ip: DEMO_ROUTER.host,
      router_port: DEMO_ROUTER.port,
      router_request: direct,
      relay_command: relayed,
      on_this_computer: true,
    });
    expect(direct).toBe('{"cmd1":{"com":"network@frame","op":"status"}}');
  });

  it.each([
    ['a rejection', () => Promise.reject('command check_connection not found'), 'command check_connection not found'],
    ['an answer without steps', () => ({ verdict: 'ok' }), expect.stringMatching(/^expected \{steps/)],
  ])('after %s shows its fixed error toast and logs why', async (_name, answer, logged) => {
    checkAnswer = answer;
    const toasts = toastsFromNowOn();
    await openView();
    await pressInView('Check connection');
    expect(toasts()).toEqual(['error: Check connection failed.']);
    expect(errors).toHaveBeenCalledWith('Connection check failed:', logged);
    expect(steps()).toEqual([]);
  });
});

describe('the support file', () => {
  it.each([
    [
      'a path',
      async () => '/home/tech/Documents/kelti-tool-support-20250314-092600.txt',
      ['success: Support file saved.'],
    ],
    ['null (cancelled)', async () => null, []],
    [
      'a rejection',
      () => Promise.reject('Permission denied: /home/tech/Documents'),
      ['error: Support file could not be saved.'],
    ],
  ])('saved by the host answering %s: its toast, if any', async (_name, answer, expected) => {
    host.native.saveSupportFile = vi.fn(answer);
    const toasts = toastsFromNowOn();
    await openView();
    await pressInView('Save support file…');
    expect(host.native.saveSupportFile).toHaveBeenCalledOnce();
    expect(toasts()).toEqual(expected);
    const failure = errors.mock.calls.filter(([prefix]) => prefix === 'Failed to save the support file:');
    expect(failure).toEqual(
      expected[0]?.startsWith('error')
        ? [['Failed to save the support file:', 'Permission denied: /home/tech/Documents']]
        : [],
    );
  });
});

describe('the arguments of the check in each build profile', () => {
  it.each([
    ['loopback', { rover: DEMO_ROVER, router: DEMO_ROUTER, onThisComputer: true }],
    [
      'production',
      { rover: { host: '192.168.8.8', port: 22 }, router: { host: '192.168.8.1', port: 22220 }, onThisComputer: false },
    ],
  ])('%s', async (mode, expected) => {
    vi.stubEnv('MODE', mode);
    vi.resetModules();
    const { connectionCheckArgs } = await import('../src/diagnostics/connectionCheck');
    const args = connectionCheckArgs();
    expect(args).toMatchObject({
      rover_ip: expected.rover.host,
      rover_port: expected.rover.port,
      router_ip: expected.router.host,
      router_port: expected.router.port,
      on_this_computer: expected.onThisComputer,
    });
    expect(args.relay_command).toBe(
      `echo '{"cmd1":{"com":"network@frame","op":"status"}}' | nc ${expected.router.host} ${expected.router.port}`,
    );
  });
});
