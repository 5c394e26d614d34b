import { fireEvent, screen, within } from '@testing-library/svelte';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, removeFakeHost, type Handler } from './fakeHost';
import { DEMO_ROVER } from './fixtures/demoEndpoints';
import {
  closeAllToasts,
  roverCommands,
  sentCommands,
  settle,
  startConsole,
  toastsFromNowOn,
  type Reply,
} from './fixtures/console';

// The command texts, written out here on purpose: the rover matches them byte for byte.
const THING_NAME = `sudo awk -F': "' '/thingName:/{print $2}' /greengrass/v2/config/effectiveConfig.yaml | tr -d '"'\n`;
const SERIAL_NUMBER = 'cat /home/firefly/.ros/sn.txt';
const RESOURCES = `df -h --total | grep 'total' | awk '{print "Total disk usage: "$3"/"$2}' && cat /proc/loadavg | awk '{print "CPU load (1 min average): "$1}' && free -h | grep 'Mem:' | awk '{print "Memory usage: "$3"/"$2}'`;
const DEEP_CLEAN =
  '\nsudo find /userdata -type f -name "*.avi" -print0  | xargs -0 sudo  rm -rf &  sudo rm -rf /root/firefly/tidemax/log & sudo rm -rf /root/firefly/.ros\n';

const fixture = (name: string) => readFileSync(join(import.meta.dirname, 'fixtures/status', name), 'utf8');
const PASSWORD = 'correct horse battery staple';

// What the fake rover answers; each test changes what it needs.
let rover: Record<string, Reply>;
let sshConnect: Handler;
let disconnect: Handler;
let toasts: () => string[];
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  rover = {
    [THING_NAME]: 'KeltiRover-0042\n',
    [SERIAL_NUMBER]: 'KeltiRover-0042\n',
    [RESOURCES]: 'Total disk usage: 12G/57G\nCPU load (1 min average): 0.52\nMemory usage: 850Mi/3.8Gi\n',
    [DEEP_CLEAN]: '',
  };
  sshConnect = () => 'SSH Connected';
  disconnect = () => 'SSH session disconnected';
  toasts = toastsFromNowOn();
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  closeAllToasts();
  removeFakeHost();
});

async function start() {
  const { host } = await startConsole({
    ssh_connect: (args) => sshConnect(args),
    disconnect_ssh: (args) => disconnect(args),
    execute_ssh_command: roverCommands(() => rover),
  });
  await settle();
  return host;
}

const connection = () => screen.getByRole('region', { name: 'Rover connection' });
const connectSwitch = () => within(connection()).getByRole('checkbox') as HTMLInputElement;
const passwordField = () => screen.getByPlaceholderText('Rover password') as HTMLInputElement;
const thingName = () => within(connection()).getByRole('heading').textContent;
const badge = () => connection().querySelector('.badge') as HTMLElement;
const badgeColour = () => (['success', 'danger'] as const).filter((colour) => badge().classList.contains(colour));
const figure = (name: 'Disk' | 'CPU' | 'Memory') =>
  within(screen.getByRole('region', { name })).getByRole('heading').textContent;
const figures = () => [figure('Disk'), figure('CPU'), figure('Memory')];

async function typePassword(text = PASSWORD) {
  await fireEvent.input(passwordField(), { target: { value: text } });
}

async function turnSwitch() {
  await fireEvent.click(connectSwitch());
  await settle();
}

async function connect() {
  await typePassword();
  await turnSwitch();
}

describe('the status page before anything happens', () => {
  it('shows "Connect Kelti", N/A, a red "SN Not Match" and empty figures', async () => {
    await start();
    expect(within(connection()).getByText('Connect Kelti')).toBeTruthy();
    expect(connectSwitch().checked).toBe(false);
    expect(connectSwitch().className).toBe('switch mainSwitch md');
    expect(thingName()).toBe('N/A');
    expect(badge().textContent).toBe('SN Not Match');
    expect(badgeColour()).toEqual(['danger']);
    expect(figures()).toEqual(['-- / --', '--', '-- / --']);
    expect(screen.getByRole('button', { name: 'Refresh' }).className).toBe('btn solid pill mainYellow');
    expect(screen.getByRole('button', { name: 'DeepClean' }).className).toBe('btn has-border pill grey');
  });

  it('has a masked password field, above the switch, that can be shown and hidden', async () => {
    await start();
    const field = passwordField();
    expect(field.type).toBe('password');
    expect(field.compareDocumentPosition(connectSwitch()) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    await fireEvent.click(within(connection()).getByRole('button', { name: 'Show password' }));
    expect(field.type).toBe('text');
    await fireEvent.click(within(connection()).getByRole('button', { name: 'Hide password' }));
    expect(field.type).toBe('password');
  });
});

describe('connecting', () => {
  it('logs in with the rover settings, reads thing name then serial number, and says so', async () => {
    const host = await start();
    await connect();

    const connects = host.calls.filter((call) => call.command === 'ssh_connect');
    expect(connects).toEqual([
      {
        command: 'ssh_connect',
        args: { ip: DEMO_ROVER.host, port: DEMO_ROVER.port, username: 'firefly', password: PASSWORD },
      },
    ]);
    expect(sentCommands(host)).toEqual([THING_NAME, SERIAL_NUMBER]);
    expect(within(connection()).getByText('Disconnect Kelti')).toBeTruthy();
    expect(connectSwitch().checked).toBe(true);
    expect(toasts()).toEqual(['success: SSH Connection successfully.']);
  });

  it.each([
    [
      'the serial file holds the thing name, line ending included',
      'KeltiRover-0042\n',
      'KeltiRover-0042\n',
      ['success'],
    ],
    ['the serial number differs only in spaces', 'KeltiRover-0042\n', ' Kelti Rover-0042 \n', ['success']],
    ['the serial number lacks the trailing line break', 'KeltiRover-0042\n', 'KeltiRover-0042', ['danger']],
    ['other whitespace is kept', 'KeltiRover-0042\n', 'KeltiRover-0042\r\n', ['danger']],
    ['another rover', 'KeltiRover-0042\n', 'KeltiRover-0043\n', ['danger']],
  ])('identity: %s', async (_case, thing, serial, colour) => {
    rover[THING_NAME] = thing;
    rover[SERIAL_NUMBER] = serial;
    await start();
    await connect();
    expect(thingName()).toBe(thing);
    expect(badge().textContent).toBe(serial.replaceAll(' ', ''));
    expect(badgeColour()).toEqual(colour);
  });

  it('matches with the outputs the real commands give for the fixture rover files', async () => {
    // What the thing name command prints for effectiveConfig.yaml (see status.commands.test.ts).
    rover[THING_NAME] = 'KeltiRover-0042\n';
    rover[SERIAL_NUMBER] = fixture('sn.txt');
    await start();
    await connect();
    expect(badgeColour()).toEqual(['success']);
  });

  it('a failed serial read still reports the connection, and shows its error in red', async () => {
    rover[SERIAL_NUMBER] = { reject: '[Session(-7)] Unable to send channel data' };
    await start();
    await connect();
    expect(toasts()).toEqual(['success: SSH Connection successfully.']);
    expect(badge().textContent).toBe('[Session(-7)] Unable to send channel data');
    expect(badgeColour()).toEqual(['danger']);
    expect(connectSwitch().checked).toBe(true);
    expect(errors).toHaveBeenCalledWith('Command execution failed:', '[Session(-7)] Unable to send channel data');
  });

  it('a failed thing name read keeps the thing name and only logs', async () => {
    rover[THING_NAME] = { reject: 'Timed out waiting on socket' };
    await start();
    await connect();
    expect(thingName()).toBe('N/A');
    expect(errors).toHaveBeenCalledWith('Command execution failed:', 'Timed out waiting on socket');
    expect(toasts()).toEqual(['success: SSH Connection successfully.']);
  });

  it('a refused connection turns the switch back off, says so and runs nothing', async () => {
    sshConnect = () => Promise.reject('[Session(-18)] Authentication failed (username/password)');
    const host = await start();
    await connect();
    expect(connectSwitch().checked).toBe(false);
    expect(within(connection()).getByText('Connect Kelti')).toBeTruthy();
    expect(toasts()).toEqual(['error: SSH Connection failed.']);
    expect(errors).toHaveBeenCalledWith(
      'Error connecting to SSH:',
      '[Session(-18)] Authentication failed (username/password)',
    );
    expect(sentCommands(host)).toEqual([]);
    expect([thingName(), badge().textContent]).toEqual(['N/A', 'SN Not Match']);
  });

  it('the success toast waits for the serial number only; the thing name lands when it answers', async () => {
    const name = deferred<string>();
    rover[THING_NAME] = name.promise;
    await start();
    await connect();
    expect(toasts()).toEqual(['success: SSH Connection successfully.']);
    expect(thingName()).toBe('N/A');
    expect(badgeColour()).toEqual(['danger']);

    name.resolve('KeltiRover-0042\n');
    await settle();
    expect(thingName()).toBe('KeltiRover-0042\n');
    expect(badgeColour()).toEqual(['success']);
  });
});

describe('the rover password', () => {
  it('an empty field turns the switch back off with a hint, and calls nothing', async () => {
    const host = await start();
    await fireEvent.click(connectSwitch());
    await settle();
    expect(connectSwitch().checked).toBe(false);
    expect(toasts()).toEqual(['error: Enter the rover password first.']);
    expect(host.calls.map((call) => call.command)).toEqual(['get_wifi_networks']);
  });

  it('goes to ssh_connect only: never to the diagnostic console, a command or the browser storage', async () => {
    const logged: unknown[] = [];
    for (const method of ['log', 'info', 'warn', 'error', 'debug'] as const) {
      vi.spyOn(console, method).mockImplementation((...args: unknown[]) => void logged.push(...args));
    }
    // Every path that writes to the console: host key, failures of each step, refresh, clean.
    let attempt = 0;
    sshConnect = (args) =>
      ++attempt === 1
        ? Promise.reject(`Unknown host key SHA256:${'A'.repeat(43)}`)
        : args.trust_host_key
          ? 'SSH Connected'
          : '';
    rover[THING_NAME] = { reject: 'no thing' };
    rover[SERIAL_NUMBER] = { reject: 'no serial' };
    rover[RESOURCES] = { reject: 'no resources' };
    rover[DEEP_CLEAN] = { reject: 'no clean' };
    disconnect = () => Promise.reject('no disconnect');
    const host = await start();
    vi.mocked(host.native.confirm).mockResolvedValue(true);

    await connect();
    await fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await fireEvent.click(screen.getByRole('button', { name: 'DeepClean' }));
    await settle();
    await turnSwitch();
    sshConnect = () => Promise.reject('connection timed out');
    await turnSwitch();

    expect(logged.length).toBeGreaterThan(5);
    expect(logged.filter((entry) => JSON.stringify(entry)?.includes('horse'))).toEqual([]);
    const passwordCalls = host.calls.filter((call) => JSON.stringify(call).includes(PASSWORD));
    expect(new Set(passwordCalls.map((call) => call.command))).toEqual(new Set(['ssh_connect']));
    expect(JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + document.cookie).not.toContain(
      'horse',
    );
  });
});

describe('a host key this laptop does not trust yet', () => {
  const FINGERPRINT = 'SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8';

  it.each([
    ['Ok', true, ['success: SSH Connection successfully.'], true],
    ['Cancel', false, ['error: SSH Connection failed.'], false],
  ])('asks the user; %s', async (_button, answer, expectedToasts, connected) => {
    sshConnect = (args) =>
      args.trust_host_key === FINGERPRINT ? 'SSH Connected' : Promise.reject(`Unknown host key ${FINGERPRINT}`);
    const host = await start();
    vi.mocked(host.native.confirm).mockResolvedValue(answer);
    await connect();

    expect(host.native.confirm).toHaveBeenCalledExactlyOnceWith(
      `This rover's SSH host key is not yet trusted on this laptop.\n\n${FINGERPRINT}\n\nTrust this key and connect?`,
    );
    expect(errors).toHaveBeenCalledWith('Error connecting to SSH:', `Unknown host key ${FINGERPRINT}`);
    const settings = { ip: DEMO_ROVER.host, port: DEMO_ROVER.port, username: 'firefly', password: PASSWORD };
    expect(host.calls.filter((call) => call.command === 'ssh_connect').map((call) => call.args)).toEqual(
      answer ? [settings, { ...settings, trust_host_key: FINGERPRINT }] : [settings],
    );
    expect(connectSwitch().checked).toBe(connected);
    expect(toasts()).toEqual(expectedToasts);
    expect(sentCommands(host)).toEqual(connected ? [THING_NAME, SERIAL_NUMBER] : []);
  });

  // A key at an address that has shown other keys: maybe another rover, maybe someone in
  // between. The question says so; Cancel trusts nothing and sends no second connect.
  it.each([
    ['Ok', true],
    ['Cancel', false],
  ])('a changed key is asked about as one; %s', async (_button, answer) => {
    sshConnect = (args) =>
      args.trust_host_key === FINGERPRINT ? 'SSH Connected' : Promise.reject(`Changed host key ${FINGERPRINT}`);
    const host = await start();
    vi.mocked(host.native.confirm).mockResolvedValue(answer);
    await connect();

    expect(host.native.confirm).toHaveBeenCalledOnce();
    const question = vi.mocked(host.native.confirm).mock.calls[0]?.[0] ?? '';
    expect(question).toContain('has shown a different SSH host key before');
    expect(question).toContain('someone in between');
    expect(question).toContain(FINGERPRINT);
    expect(host.calls.filter((call) => call.command === 'ssh_connect').map((call) => call.args.trust_host_key)).toEqual(
      answer ? [undefined, FINGERPRINT] : [undefined],
    );
    expect(connectSwitch().checked).toBe(answer);
  });

  it('a retry that fails after all turns the switch off like any failed connect', async () => {
    sshConnect = (args) =>
      Promise.reject(
        args.trust_host_key
          ? '[Session(-18)] Authentication failed (username/password)'
          : `Unknown host key ${FINGERPRINT}`,
      );
    const host = await start();
    vi.mocked(host.native.confirm).mockResolvedValue(true);
    await connect();
    expect(connectSwitch().checked).toBe(false);
    expect(toasts()).toEqual(['error: SSH Connection failed.']);
    expect(errors.mock.calls.filter((call) => call[0] === 'Error connecting to SSH:')).toHaveLength(2);
  });

  it('other rejections do not ask', async () => {
    sshConnect = () => Promise.reject('Unknown host key file is not readable: /root/.config/kelti-tool/known_hosts');
    const host = await start();
    await connect();
    expect(host.native.confirm).not.toHaveBeenCalled();
    expect(toasts()).toEqual(['error: SSH Connection failed.']);
  });
});

describe('disconnecting', () => {
  // The next rover connected must never be shown this one's figures.
  it.each([
    ['answered', () => 'SSH session disconnected'],
    ['refused', () => Promise.reject('No SSH session was established')],
  ])('clears the figures whether the disconnect is %s', async (_case, answer) => {
    disconnect = answer;
    await start();
    await connect();
    await fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await settle();
    expect(figures()).toEqual(['12G / 57G', 'CPU load (1 min average): 0.52', '850Mi / 3.8Gi']);
    await turnSwitch();
    expect(figures()).toEqual(['-- / --', '--', '-- / --']);
  });

  it('forgets thing name and serial number, without a toast', async () => {
    const host = await start();
    await connect();
    const mark = toastsFromNowOn();
    await turnSwitch();

    expect(host.calls.at(-1)).toEqual({ command: 'disconnect_ssh', args: {} });
    expect(within(connection()).getByText('Connect Kelti')).toBeTruthy();
    expect([thingName(), badge().textContent, badgeColour()]).toEqual(['N/A', 'SN Not Match', ['danger']]);
    expect(mark()).toEqual([]);
  });

  it('drops the figures of a refresh that answers after the disconnect', async () => {
    await start();
    await connect();
    const reading = deferred<string>();
    rover[RESOURCES] = reading.promise;
    await fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await turnSwitch();
    const mark = toastsFromNowOn();
    reading.resolve('Total disk usage: 12G/57G\nCPU load (1 min average): 0.52\nMemory usage: 850Mi/3.8Gi\n');
    await settle();
    expect(figures()).toEqual(['-- / --', '--', '-- / --']);
    expect(mark()).toEqual([]);
  });

  it('a failed disconnect turns the switch off, keeps the names and only logs', async () => {
    disconnect = () => Promise.reject('No SSH session was established');
    await start();
    await connect();
    const mark = toastsFromNowOn();
    await turnSwitch();
    expect(connectSwitch().checked).toBe(false);
    expect([thingName(), badge().textContent]).toEqual(['KeltiRover-0042\n', 'KeltiRover-0042\n']);
    expect(errors).toHaveBeenCalledWith('Error disconnecting from SSH:', 'No SSH session was established');
    expect(mark()).toEqual([]);
  });

  it('nothing waits: a switch turned off while connecting ends as the answers arrive', async () => {
    const login = deferred<string>();
    sshConnect = () => login.promise;
    await start();
    await typePassword();
    await fireEvent.click(connectSwitch());
    await turnSwitch(); // disconnect answers first
    expect(connectSwitch().checked).toBe(false);
    login.resolve('SSH Connected');
    await settle();
    expect(connectSwitch().checked).toBe(true);
    expect(screen.getByRole('button', { name: 'Refresh' }).hasAttribute('disabled')).toBe(false);
  });
});

describe('while an action is on its way', () => {
  const busyIn = (region: string) => within(screen.getByRole('region', { name: region })).queryByRole('status');
  const devicesBusy = () => screen.getByRole('button', { name: 'DeepClean' }).parentElement!.querySelector('.loader');
  const nothingDisabled = () =>
    [
      ...document.querySelectorAll<HTMLButtonElement | HTMLInputElement>('.status-page button, .status-page input'),
    ].filter((control) => control.disabled);

  const pressed = (name: string) => () => fireEvent.click(screen.getByRole('button', { name })).then(settle);
  it.each<[string, (held: Promise<string>) => void, () => Promise<void>, () => Element | null, string]>([
    ['a connect', (held) => (sshConnect = () => held), connect, () => busyIn('Rover connection'), 'SSH Connected'],
    [
      'the serial number read of a connect',
      (held) => (rover[SERIAL_NUMBER] = held),
      connect,
      () => busyIn('Rover connection'),
      'KeltiRover-0042\n',
    ],
    [
      'a refresh',
      (held) => (rover[RESOURCES] = held),
      pressed('Refresh'),
      devicesBusy,
      'Total disk usage: 1G/2G\nCPU load (1 min average): 0.10\nMemory usage: 1Mi/2Gi\n',
    ],
    ['a deep clean', (held) => (rover[DEEP_CLEAN] = held), pressed('DeepClean'), devicesBusy, ''],
  ])('%s shows the busy indicator until it answers, and locks nothing', async (_case, hold, act, indicator, reply) => {
    const held = deferred<string>();
    hold(held.promise);
    const host = await start();
    vi.mocked(host.native.confirm).mockResolvedValue(true);
    expect(indicator()).toBeNull();
    await act();
    expect(indicator()).not.toBeNull();
    expect(nothingDisabled()).toEqual([]);
    held.resolve(reply);
    await settle();
    expect(indicator()).toBeNull();
    expect(toasts().at(-1)).toMatch(/^success: /);
  });

  it('shows nothing while the deep clean question is open, nor after a Cancel', async () => {
    const host = await start();
    const question = deferred<boolean>();
    vi.mocked(host.native.confirm).mockReturnValue(question.promise);
    await fireEvent.click(screen.getByRole('button', { name: 'DeepClean' }));
    await settle();
    expect(devicesBusy()).toBeNull();
    question.resolve(false);
    await settle();
    expect(devicesBusy()).toBeNull();
  });
});

describe('Enter in the password field', () => {
  const pressKey = async (key: string) => {
    await fireEvent.keyDown(passwordField(), { key });
    await settle();
  };
  const logins = (host: Awaited<ReturnType<typeof start>>) =>
    host.calls.filter((call) => call.command === 'ssh_connect').length;

  it('connects as turning the switch on does; other keys, and Enter once connected, do nothing', async () => {
    const host = await start();
    await typePassword();
    await pressKey('a');
    expect([connectSwitch().checked, logins(host)]).toEqual([false, 0]);
    await pressKey('Enter');
    expect([connectSwitch().checked, logins(host)]).toEqual([true, 1]);
    expect(toasts()).toEqual(['success: SSH Connection successfully.']);
    await pressKey('Enter');
    expect([connectSwitch().checked, logins(host)]).toEqual([true, 1]);
  });

  it('without a password asks for one, as the switch does', async () => {
    const host = await start();
    await pressKey('Enter');
    expect([connectSwitch().checked, logins(host)]).toEqual([false, 0]);
    expect(toasts()).toEqual(['error: Enter the rover password first.']);
  });
});

describe('Refresh', () => {
  const FIRST = 'Total disk usage: 1.5G/2G\nCPU load (1 min average): 0.10\nMemory usage: 3Mi/4Gi\n';
  const FIRST_FIGURES = ['1.5G / 2G', 'CPU load (1 min average): 0.10', '3Mi / 4Gi'];

  // Each reply comes after a first good refresh, so "kept" and "stored" can be told apart.
  it.each<[string, Reply, string[], string, unknown[] | undefined]>([
    [
      'a full reply',
      'Total disk usage: 12G/57G\nCPU load (1 min average): 0.52\nMemory usage: 850Mi/3.8Gi\n',
      ['12G / 57G', 'CPU load (1 min average): 0.52', '850Mi / 3.8Gi'],
      'success: Refresh successfully.',
      undefined,
    ],
    [
      'this machine, captured',
      fixture('resources.debian12.txt'),
      ['19G / 300G', 'CPU load (1 min average): 4.80', '1.3Gi / 23Gi'],
      'success: Refresh successfully.',
      undefined,
    ],
    [
      'a memory line without "/"',
      'Total disk usage: 7.5G/29G\nCPU load (1 min average): 1.00\nMemory usage: 850Mi',
      ['7.5G / 29G', 'CPU load (1 min average): 1.00', '850Mi / '],
      'success: Refresh successfully.',
      undefined,
    ],
    [
      'not connected',
      { reject: 'SSH session not initialized' },
      FIRST_FIGURES,
      'error: Refresh failed.',
      ['Failed to fetch resources:', 'SSH session not initialized'],
    ],
    [
      'fewer than three lines',
      'Total disk usage: 12G/57G\nCPU load (1 min average): 0.52',
      FIRST_FIGURES,
      'error: Refresh failed.',
      ['Failed to fetch resources:', 'Unexpected result format'],
    ],
    [
      'a disk line ending in "/"',
      'Total disk usage: 12G/57G/\nCPU load (1 min average): 0.52\nMemory usage: 850Mi/3.8Gi\n',
      FIRST_FIGURES,
      'error: Refresh failed.',
      ['Failed to fetch resources:', expect.stringContaining('12G/57G/')],
    ],
    [
      'a memory piece without a digit: disk and CPU are stored',
      'Total disk usage: 12G/57G\nCPU load (1 min average): 0.52\nMemory usage: 850Mi/Gi\n',
      ['12G / 57G', 'CPU load (1 min average): 0.52', '3Mi / 4Gi'],
      'error: Refresh failed.',
      ['Failed to fetch resources:', expect.stringContaining('850Mi/Gi')],
    ],
    [
      'a two-line reply with a final line break (the third line is empty)',
      'Total disk usage: 12G/57G\nCPU load (1 min average): 0.52\n',
      ['12G / 57G', 'CPU load (1 min average): 0.52', '3Mi / 4Gi'],
      'error: Refresh failed.',
      ['Failed to fetch resources:', expect.any(String)],
    ],
  ])('%s', async (_case, reply, expectedFigures, expectedToast, logLine) => {
    const host = await start();
    rover[RESOURCES] = FIRST;
    await fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await settle();
    expect(figures()).toEqual(FIRST_FIGURES);

    const mark = toastsFromNowOn();
    rover[RESOURCES] = reply;
    await fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await settle();
    expect(figures()).toEqual(expectedFigures);
    expect(mark()).toEqual([expectedToast]);
    if (logLine) expect(errors).toHaveBeenCalledExactlyOnceWith(...logLine);
    else expect(errors).not.toHaveBeenCalled();
    expect(sentCommands(host)).toEqual([RESOURCES, RESOURCES]);
  });

  it('shows device texts as plain text', async () => {
    rover[RESOURCES] = 'Total disk usage: 1G/2G\n<img src=x onerror="window.pwned=1">\nMemory usage: 1Mi/2Gi\n';
    await start();
    await fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await settle();
    expect(figure('CPU')).toBe('<img src=x onerror="window.pwned=1">');
    expect(document.querySelector('img')).toBeNull();
  });
});

describe('DeepClean', () => {
  it.each<[string, boolean | 'throws', Reply, string[], string[]]>([
    ['cancelled: nothing is sent or shown', false, '', [], []],
    ['confirmed', true, '', [DEEP_CLEAN], ['success: Deep Clean successfully.']],
    ['the command fails', true, { reject: 'Timed out waiting on socket' }, [DEEP_CLEAN], ['error: Deep Clean failed.']],
    ['the dialog fails', 'throws', '', [], ['error: Deep Clean failed.']],
  ])('%s', async (_case, answer, reply, expectedCommands, expectedToasts) => {
    rover[DEEP_CLEAN] = reply;
    const host = await start();
    const dialog = vi.mocked(host.native.confirm);
    if (answer === 'throws') dialog.mockRejectedValue('dialog unavailable');
    else dialog.mockResolvedValue(answer);

    await fireEvent.click(screen.getByRole('button', { name: 'DeepClean' }));
    await settle();
    expect(dialog).toHaveBeenCalledExactlyOnceWith(
      'Are you sure you want to deep clean? This action cannot be undone.',
    );
    expect(sentCommands(host)).toEqual(expectedCommands);
    expect(toasts()).toEqual(expectedToasts);
    expect(errors).toHaveBeenCalledTimes(expectedToasts[0]?.startsWith('error') ? 1 : 0);
  });
});
