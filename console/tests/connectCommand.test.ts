// @vitest-environment node
// The rover's connect command in real bash, against stand-ins for sudo, ip and nmcli that keep
// a routing table in a file and record every call with its exact arguments.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { connectCommand } from '../src/rover/wifiJoin';

const STUBS = fileURLToPath(new URL('./fixtures/network/rover-bin', import.meta.url));
const GATEWAY = '127.88.0.1';
// The rover before the join: an uplink over ethernet and one over the 4G modem.
const ROUTES_BEFORE = [
  'default via 127.66.0.1 dev eth0 proto dhcp metric 100',
  'default via 127.77.0.1 dev usb0 proto dhcp metric 700',
  '127.66.0.0/24 dev eth0 proto kernel scope link src 127.66.0.5 metric 100',
];

type Call = [program: string, ...args: string[]];

let state: string;

beforeEach(() => {
  state = mkdtempSync(join(tmpdir(), 'kelti-connect-'));
  writeFileSync(join(state, 'routes'), ROUTES_BEFORE.join('\n') + '\n');
  writeFileSync(join(state, 'calls'), '');
});
afterEach(() => rmSync(state, { recursive: true, force: true }));

function run(name: string, password: string, settings: Record<string, string> = {}) {
  const result = spawnSync('bash', ['-c', connectCommand(name, password)], {
    // The state folder is also the working folder, where an injected `touch` would leave files.
    cwd: state,
    encoding: 'utf8',
    env: {
      ...process.env,
      PATH: `${STUBS}:${process.env.PATH}`,
      STUB_STATE: state,
      STUB_JOIN: 'ok',
      STUB_GATEWAY: GATEWAY,
      ...settings,
    },
  });
  return {
    output: result.stdout,
    errors: result.stderr,
    routes: routes(),
    calls: calls(),
    parsed: parsed(),
    stray: stray(),
  };
}

const routes = () => readFileSync(join(state, 'routes'), 'utf8').split('\n').filter(Boolean);
const stray = () => readdirSync(state).filter((entry) => !['routes', 'calls', 'parsed'].includes(entry));
// What nmcli's parser made of each call: ['join', ssid, password, ifname], ['modify', selector,
// name], or ['option', argument] for an argument it took as an option.
function parsed(): string[][] {
  let text = '';
  try {
    text = readFileSync(join(state, 'parsed'), 'utf8');
  } catch {
    return [];
  }
  const fields = text.split('\0');
  const records: string[][] = [];
  const sizes: Record<string, number> = { join: 4, modify: 3, option: 2 };
  for (let at = 0; at < fields.length - 1; at += sizes[fields[at]!] ?? 1) {
    records.push(fields.slice(at, at + (sizes[fields[at]!] ?? 1)));
  }
  return records;
}

// Each call is: program, argument count, arguments, all NUL-terminated.
function calls(): Call[] {
  const fields = readFileSync(join(state, 'calls'), 'utf8').split('\0');
  const parsed: Call[] = [];
  for (let at = 0; at < fields.length - 1;) {
    const program = fields[at]!;
    const count = Number(fields[at + 1]);
    parsed.push([program, ...fields.slice(at + 2, at + 2 + count)]);
    at += 2 + count;
  }
  return parsed;
}

const asRoot = (...command: Call): Call[] => [['sudo', ...command], command];

/** Every call a successful join makes, from a table with `defaults` default routes after the join. */
function successfulJoin(name: string, password: string, defaults: number): Call[] {
  return [
    ...asRoot('nmcli', 'dev', 'wifi', 'connect', name, 'password', password, 'ifname', 'wlan0'),
    ['ip', 'route', 'show', 'dev', 'wlan0'],
    ...Array.from({ length: defaults }, (): Call[] => [
      ['ip', 'route'],
      ...asRoot('ip', 'route', 'del', 'default'),
    ]).flat(),
    ['ip', 'route'],
    ...asRoot('ip', 'route', 'add', 'default', 'via', GATEWAY, 'dev', 'wlan0', 'metric', '49'),
    ...asRoot('nmcli', 'connection', 'modify', 'id', name, 'ipv4.route-metric', '49'),
    ['ip', 'route', 'show', 'default', 'dev', 'wlan0'],
  ];
}

describe('connect command', () => {
  it('starts with the join, name and password each one quoted word', () => {
    expect(connectCommand("Kelti's net", 'pa$$ word')).toMatch(
      /^sudo nmcli dev wifi connect 'Kelti'\\''s net' password 'pa\$\$ word' ifname wlan0 && /,
    );
  });

  // Each pair also tries to run `touch`, which would leave a file in the working folder.
  it.each([
    ['plain', 'Home WiFi', 'secret123'],
    ['single quotes', "it's 'mine'", "'; touch quote; '"],
    ['double quotes', '"quoted" name', 'say "hi"'],
    ['dollar', '$HOME $(touch dollar)', '${PATH}$1$@'],
    ['backticks', '`touch backtick`', 'a`id`b'],
    ['semicolon and &&', 'net; touch semi', 'x && touch and || touch or'],
    ['newlines', 'first\ntouch newline', 'pass\nword\n'],
    ['backslashes', 'back\\slash\\', "\\'\\\\"],
    ['blanks', '  two  blanks  ', ' \t '],
    ['leading dashes', '--helper', '-p'],
    ['non-ASCII', 'Café ☕ 日本語', 'pässwörd🔑'],
    ['globs and history', '* ? [a-z]', '!! ~ %'],
    ['empty', '', ''],
  ])('hands %s to nmcli as typed, one argument each, and runs nothing else', (_case, name, password) => {
    const { calls, stray, routes } = run(name, password);
    expect(stray).toEqual([]);
    expect(calls).toEqual(successfulJoin(name, password, 3));
    expect(routes.filter((route) => route.startsWith('default'))).toEqual([
      `default via ${GATEWAY} dev wlan0 metric 49`,
    ]);
  });

  // Quoting protects the shell, not nmcli's own parser. These names are nmcli keywords or look
  // like options nmcli does not have: each must reach it as the network's name, in the join and
  // in the profile change, and the password as the password.
  it.each([
    'id',
    'uuid',
    'path',
    'filename',
    'password',
    'ifname',
    '-p',
    '-x',
    '-',
    '--',
    '--helper',
    '-ask-me',
    'ask',
    'show',
  ])('hands the name %j to nmcli as the name, in the join and in the profile change', (name) => {
    const { parsed, errors } = run(name, 'secret123');
    expect(errors).toBe('');
    expect(parsed).toEqual([
      ['join', name, 'secret123', 'wlan0'],
      ['modify', 'id', name],
    ]);
  });

  // Names that nmcli's parser takes as --ask, --show-secrets or a request for help: the name
  // would be lost and, for the options, the password printed in nmcli's error. No form of the
  // join can pass them, so they are refused before anything is sent.
  it.each(['-a', '--ask', '-as', '--a', '-s', '--sh', '-show-secrets', '--show-secrets', 'h', 'help', '-he', '--help'])(
    'refuses the name %j, which nmcli would not take as a name',
    (name) => {
      expect(() => connectCommand(name, 'secret123')).toThrow(`The network name "${name}" cannot be joined`);
    },
  );

  it('shows why the refusal is needed: the stand-in reads an option-like name as nmcli does', () => {
    // The join line without the refusal, as it would go out for the name "-s".
    const line = `sudo nmcli dev wifi connect -s password 'secret123' ifname wlan0`;
    spawnSync('bash', ['-c', line], {
      cwd: state,
      env: { ...process.env, PATH: `${STUBS}:${process.env.PATH}`, STUB_STATE: state, STUB_JOIN: 'ok' },
    });
    expect(parsed()).toEqual([
      ['option', '-s'],
      ['join', 'password', '', 'wlan0'],
    ]);
  });

  it('leaves the routes alone when the join fails, and prints no default route', () => {
    const { output, routes, calls } = run('Home WiFi', 'wrong', { STUB_JOIN: 'fail' });
    expect(routes).toEqual(ROUTES_BEFORE);
    expect(output).not.toContain('default');
    expect(calls).toEqual(
      asRoot('nmcli', 'dev', 'wifi', 'connect', 'Home WiFi', 'password', 'wrong', 'ifname', 'wlan0'),
    );
  });

  it('after a join, leaves exactly one default route, through wlan0 at metric 49, and prints it', () => {
    const { output, routes } = run('Home WiFi', 'secret123');
    expect(routes.filter((route) => route.startsWith('default'))).toEqual([
      `default via ${GATEWAY} dev wlan0 metric 49`,
    ]);
    expect(routes).toContain('127.66.0.0/24 dev eth0 proto kernel scope link src 127.66.0.5 metric 100');
    expect(output).toContain('default');
    expect(output.trimEnd().split('\n').at(-1)).toBe(`default via ${GATEWAY} metric 49`);
  });

  it.each([
    ['the join gave wlan0 no gateway', { STUB_GATEWAY: '' }, ['ip', 'route', 'show', 'dev', 'wlan0']],
    ['a default route cannot be deleted', { STUB_DELETE: 'fail' }, ['ip', 'route', 'del', 'default']],
  ])('stops before changing the default route when %s', (_case, settings, lastCall) => {
    const { output, routes, calls } = run('Home WiFi', 'secret123', settings);
    expect(routes).toEqual(expect.arrayContaining(ROUTES_BEFORE));
    expect(routes.filter((route) => route.includes('metric 49'))).toEqual([]);
    expect(output).not.toContain('default');
    expect(calls.at(-1)).toEqual(lastCall);
  });
});
