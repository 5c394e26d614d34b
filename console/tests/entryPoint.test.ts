// The page's entry point to the native bridge (src/native/entryPoint.js), run as the host
// injects it: the file's text evaluated in a fresh document, with a stand-in for the host's
// message channel and for the fetch of large answers' bodies.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';

// jsdom ships no types of its own; only its constructor is used here.
const { JSDOM } = createRequire(import.meta.url)('jsdom') as {
  JSDOM: new (html: string, options: { url: string; runScripts: 'outside-only' }) => { window: unknown };
};

const script = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), '../src/native/entryPoint.js'), 'utf8');

type Message = {
  token: string;
  id: number;
  kind: string;
  cmd?: string;
  args?: unknown;
  message?: string;
  level?: string;
  text?: string;
};
type Host = {
  window: Window & Record<string, unknown>;
  sent: Message[];
  fetches: string[];
  native: {
    invoke(command: string, args?: unknown): Promise<unknown>;
    confirm(message: string): Promise<boolean>;
    saveSupportFile(): Promise<string | null>;
  };
  answer(message: Message, ok: boolean, value: unknown): void;
  answerBody(message: Message, ok: boolean, name: string, kind: 'text' | 'json'): void;
  answerText(message: Message, ok: boolean, kind: 'text' | 'json', text: string): void;
};

/**
 * A new document with the bridge injected; `bodies` are what fetch serves, once each, and
 * `prepare` runs in the document before the bridge is injected.
 */
function injected(
  bodies: Record<string, string> = {},
  post?: (text: string) => void,
  prepare?: (window: Host['window']) => void,
): Host {
  const dom = new JSDOM('<!doctype html><p>console</p>', { url: 'kelti://localhost/', runScripts: 'outside-only' });
  const window = dom.window as unknown as Host['window'];
  const sent: Message[] = [];
  const fetches: string[] = [];
  window.kelti = { postMessage: post ?? ((text: string) => sent.push(JSON.parse(text) as Message)) };
  window.fetch = (async (url: string) => {
    fetches.push(url);
    const name = url.replace('/.kelti-answer/', '');
    const body = bodies[name];
    delete bodies[name];
    return body === undefined ? new Response('', { status: 404 }) : new Response(body);
  }) as unknown as typeof fetch;
  Object.defineProperty(window, 'crypto', { value: globalThis.crypto });
  // jsdom's window has no TextEncoder; every web view has.
  Object.defineProperty(window, 'TextEncoder', { value: globalThis.TextEncoder });
  prepare?.(window);
  (window as unknown as { eval(code: string): unknown }).eval(script);
  const call = (name: string, ...args: unknown[]) => (window[name] as (...args: unknown[]) => void)(...args);
  return {
    window,
    sent,
    fetches,
    native: window.__KELTI_NATIVE__ as Host['native'],
    answer: (message, ok, value) => call('__KELTI_ANSWER__', message.token, message.id, ok, value),
    answerBody: (message, ok, name, kind) => call('__KELTI_ANSWER_BODY__', message.token, message.id, ok, name, kind),
    answerText: (message, ok, kind, text) => call('__KELTI_ANSWER_TEXT__', message.token, message.id, ok, kind, text),
  };
}

const last = (host: Host): Message => host.sent[host.sent.length - 1]!;

describe('the entry point', () => {
  it('posts each call with the document token and a fresh id, and settles it with its answer', async () => {
    const host = injected();
    const first = host.native.invoke('execute_ssh_command', { command: 'uptime' });
    const second = host.native.invoke('get_wifi_networks');
    const [a, b] = host.sent;
    expect(a).toMatchObject({ kind: 'invoke', cmd: 'execute_ssh_command', args: { command: 'uptime' } });
    expect(b).toMatchObject({ kind: 'invoke', cmd: 'get_wifi_networks', args: {} });
    expect(a!.token).toMatch(/^[0-9a-f]+(-[0-9a-f]+){3}$/);
    expect(b!.token).toBe(a!.token);
    expect(b!.id).not.toBe(a!.id);
    host.answer(b!, false, 'no scan');
    host.answer(a!, true, 'up 3 days\n');
    await expect(first).resolves.toBe('up 3 days\n');
    await expect(second).rejects.toBe('no scan');
  });

  it("drops answers that carry another document's token, or that no call waits for", async () => {
    const host = injected();
    const warn = vi.spyOn(host.window.console as Console, 'warn').mockImplementation(() => {});
    const pending = host.native.invoke('test_long_run');
    const message = last(host);
    host.answer({ ...message, token: 'an-earlier-document' }, true, 'stale');
    host.answer(message, true, 'fresh');
    host.answer(message, true, 'twice');
    await expect(pending).resolves.toBe('fresh');
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it('confirms only on true', async () => {
    const host = injected();
    const answers = [true, false, 'true'].map((value) => {
      const asked = host.native.confirm('Sure?');
      host.answer(last(host), true, value);
      return asked;
    });
    expect(last(host)).toMatchObject({ kind: 'confirm', message: 'Sure?' });
    expect(await Promise.all(answers)).toEqual([true, false, false]);
  });

  it("cannot be replaced by the page's own scripts, nor injected twice", async () => {
    const host = injected();
    const names = ['__KELTI_NATIVE__', '__KELTI_ANSWER__', '__KELTI_ANSWER_BODY__', '__KELTI_ANSWER_TEXT__'];
    const before = names.map((name) => host.window[name]);
    const run = (code: string) => (host.window as unknown as { eval(code: string): unknown }).eval(code);
    for (const name of names) {
      run(`'use strict'; try { window.${name} = () => {}; } catch {} try { delete window.${name}; } catch {}`);
    }
    run(script);
    expect(names.map((name) => host.window[name])).toEqual(before);
    const pending = host.native.invoke('test_long_run');
    host.answer(last(host), true, 'Done');
    await expect(pending).resolves.toBe('Done');
    expect(host.sent).toHaveLength(1);
  });

  it('rejects a call that cannot be posted', async () => {
    const host = injected({}, () => {
      throw new Error('gone');
    });
    await expect(host.native.invoke('disconnect_ssh')).rejects.toBe('the native bridge is not available: Error: gone');
  });

  it('fetches a large answer once, under its name, and settles the call with its text or JSON', async () => {
    const text = 'é "quoted" \\ \u2028 '.repeat(5000);
    const host = injected({ n1: text, n2: '[{"ssid":"a"}]', n3: 'Command output exceeded 256 MiB' });
    const calls = [host.native.invoke('a'), host.native.invoke('b'), host.native.invoke('c')];
    const [a, b, c] = host.sent;
    // The page's own scripts may replace fetch later; the bridge keeps the one it found.
    host.window.fetch = () => Promise.reject(new Error('replaced'));
    host.answerBody(a!, true, 'n1', 'text');
    host.answerBody(b!, true, 'n2', 'json');
    host.answerBody(c!, false, 'n3', 'text');
    await expect(calls[0]).resolves.toBe(text);
    await expect(calls[1]).resolves.toEqual([{ ssid: 'a' }]);
    await expect(calls[2]).rejects.toBe('Command output exceeded 256 MiB');
    expect(host.fetches).toEqual(['/.kelti-answer/n1', '/.kelti-answer/n2', '/.kelti-answer/n3']);
  });

  it('rejects a call whose body cannot be fetched or read', async () => {
    const host = injected({ broken: '{"not json' });
    const missing = host.native.invoke('a');
    host.answerBody(last(host), true, 'never-served', 'text');
    const broken = host.native.invoke('b');
    host.answerBody(last(host), true, 'broken', 'json');
    await expect(missing).rejects.toMatch(/^kelti bridge: the answer could not be fetched: .*status 404/);
    await expect(broken).rejects.toMatch(/^kelti bridge: the answer could not be read: SyntaxError/);
  });

  it("settles a call with a large answer's text handed over by the host, once, for its own document only", async () => {
    const text = 'é "quoted" \\ \u0000 \u2028 '.repeat(5000);
    const host = injected();
    const calls = [host.native.invoke('a'), host.native.invoke('b'), host.native.invoke('c'), host.native.invoke('d')];
    const [a, b, c, d] = host.sent;
    host.answerText({ ...a!, token: 'another document' }, true, 'text', 'stale');
    host.answerText(a!, true, 'text', text);
    host.answerText(a!, true, 'text', 'a second answer');
    host.answerText(b!, true, 'json', '[{"ssid":"a"}]');
    host.answerText(c!, false, 'text', 'Command output exceeded 256 MiB');
    host.answerText(d!, true, 'json', '{"not json');
    await expect(calls[0]).resolves.toBe(text);
    await expect(calls[1]).resolves.toEqual([{ ssid: 'a' }]);
    await expect(calls[2]).rejects.toBe('Command output exceeded 256 MiB');
    await expect(calls[3]).rejects.toMatch(/^kelti bridge: the answer could not be read: SyntaxError/);
    expect(host.fetches).toEqual([]);
  });
  it('refuses a call larger than the host takes before posting it, counting UTF-8 bytes', async () => {
    const host = injected();
    const error = vi.spyOn(host.window.console as Console, 'error').mockImplementation(() => {});
    const limit = 1 << 20;
    // The call's own members take about 80 bytes; "é" is two bytes of UTF-8, "😀" four.
    const cases: [string, boolean][] = [
      ['a'.repeat(limit - 200), true],
      ['a'.repeat(limit), false],
      ['é'.repeat((limit - 200) / 2), true],
      ['é'.repeat(limit / 2), false],
      ['😀'.repeat(limit / 4), false],
    ];
    for (const [text, posted] of cases) {
      const before = host.sent.length;
      const call = host.native.invoke('probe_report', { text });
      if (posted) {
        expect(host.sent.length).toBe(before + 1);
        host.answer(last(host), true, 'reported');
        await expect(call).resolves.toBe('reported');
      } else {
        expect(host.sent.length).toBe(before);
        await expect(call).rejects.toBe('a call message larger than 1 MiB is refused');
      }
    }
    expect(error).toHaveBeenCalledWith('kelti bridge: a call message larger than 1 MiB is refused');
  });
});

const LEVELS = ['error', 'warn', 'info', 'log'] as const;
type Level = (typeof LEVELS)[number];

/** A document whose console methods are recorders, with the bridge injected over them. */
function withConsole(post?: (text: string) => void) {
  const originals = {} as Record<Level, ReturnType<typeof vi.fn>>;
  const host = injected({}, post, (window) => {
    for (const level of LEVELS) {
      originals[level] = vi.fn();
      (window.console as unknown as Record<Level, unknown>)[level] = originals[level];
    }
  });
  const console = host.window.console as unknown as Record<Level, (...values: unknown[]) => void>;
  const run = (code: string) => (host.window as unknown as { eval(code: string): unknown }).eval(code);
  return { host, console, originals, run };
}

const logged = (host: Host) => host.sent.filter((message) => message.kind === 'log');

describe('what the page writes to its diagnostic console', () => {
  it.each(LEVELS)('console.%s reaches the host with its level and still reaches the console', (level) => {
    const { host, console, originals } = withConsole();
    console[level]('Error connecting to SSH:', 'Unknown host key SHA256:abc');
    expect(logged(host)).toEqual([
      {
        token: expect.stringMatching(/^[0-9a-f]+(-[0-9a-f]+){3}$/),
        id: expect.any(Number),
        kind: 'log',
        level,
        text: 'Error connecting to SSH: Unknown host key SHA256:abc',
      },
    ]);
    expect(originals[level]).toHaveBeenCalledWith('Error connecting to SSH:', 'Unknown host key SHA256:abc');
  });

  it('writes values as the console shows them: text as it is, errors with where they were thrown, objects as JSON', () => {
    const { host, run } = withConsole();
    const cases: [code: string, text: unknown][] = [
      ["console.log('Socket connected')", 'Socket connected'],
      ['console.log(42, NaN, null, undefined, true, 10n)', '42 NaN null undefined true 10'],
      ['console.log({ ssid: "Yard", channel: 6 }, [1, "two"])', '{"ssid":"Yard","channel":6} [1,"two"]'],
      ['const cycle = {}; cycle.self = cycle; console.log(cycle)', '[object Object]'],
      ['console.log(Object.create(null))', '{}'],
      [
        "console.log({ toJSON() { throw new Error('no'); }, toString() { throw new Error('no'); } })",
        '[object Object]',
      ],
      [
        "function failing() { throw new TypeError('x is not a function'); } try { failing(); } catch (e) { console.error('Page show hook failed:', e); }",
        expect.stringMatching(/^Page show hook failed: TypeError: x is not a function \(.*failing.*\)$/),
      ],
      ["console.error('Failed:', 'no route\\n\\u001b[31mred')", 'Failed: no route\n\u001b[31mred'],
    ];
    for (const [code] of cases) run(code);
    expect(logged(host).map((message) => message.text)).toEqual(cases.map(([, text]) => text));
  });

  it('shares the document token with the calls, and takes a new id for each line', () => {
    const { host, console } = withConsole();
    void host.native.invoke('get_wifi_networks');
    console.log('one');
    console.log('two');
    const ids = host.sent.map((message) => message.id);
    expect(new Set(ids).size).toBe(3);
    expect(new Set(host.sent.map((message) => message.token)).size).toBe(1);
  });

  it('posts nothing while it posts: a line the channel itself writes stays on the console', () => {
    const texts: string[] = [];
    const rig = withConsole((text) => {
      texts.push(text);
      rig.console.warn('channel: posting');
    });
    rig.console.error('first');
    rig.console.info('second');
    expect(texts.map((text) => (JSON.parse(text) as Message).text)).toEqual(['first', 'second']);
    expect(rig.originals.warn).toHaveBeenCalledTimes(2);
  });

  it('never throws into the page when the host cannot take the line, and goes on forwarding later lines', () => {
    let refuse = true;
    const posted: string[] = [];
    const { console, originals } = withConsole((text) => {
      if (refuse) throw new Error('gone');
      posted.push((JSON.parse(text) as Message).text!);
    });
    expect(() => console.error('while the host is away')).not.toThrow();
    expect(originals.error).toHaveBeenCalledWith('while the host is away');
    refuse = false;
    console.log('back again');
    expect(posted).toEqual(['back again']);
  });

  it('cuts a text too long for one message, so that no line is refused, and leaves no lone surrogate', () => {
    const { host, console } = withConsole();
    const limit = 1 << 20;
    // Escaped by JSON to six bytes each: the worst case for the message's size.
    console.log('\u0001'.repeat(limit));
    // Cut between the halves of a pair unless the cut minds them.
    console.log('😀'.repeat(limit / 2));
    console.log('lone \uD800 and \uDC00 halves');
    const lines = logged(host);
    expect(lines).toHaveLength(3);
    for (const line of lines.slice(0, 2)) {
      expect(new TextEncoder().encode(JSON.stringify(line)).length).toBeLessThanOrEqual(limit);
      expect(line.text).toMatch(/ \[\d+ more characters left out\]$/);
    }
    for (const line of lines) {
      expect(line.text).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
    }
    expect(lines[2]!.text).toBe('lone \uFFFD and \uFFFD halves');
  });

  it('forwards each line once, however often the entry point is injected', () => {
    const { host, console, run } = withConsole();
    run(script);
    console.warn('once');
    expect(logged(host)).toHaveLength(1);
  });
});

describe('saveSupportFile', () => {
  it('asks the host for its save dialog and settles with the path, null, or the reason', async () => {
    const host = injected();
    const outcomes = (
      [
        [true, '/home/tech/kelti-tool-support-20250101-120000.txt'],
        [true, null],
        [false, 'Permission denied'],
      ] as const
    ).map(([ok, value]) => {
      const saved = host.native.saveSupportFile();
      expect(last(host)).toEqual({ token: expect.any(String), id: expect.any(Number), kind: 'save_support_file' });
      host.answer(last(host), ok, value);
      return saved.then(
        (path) => ({ path }),
        (reason: unknown) => ({ reason }),
      );
    });
    expect(await Promise.all(outcomes)).toEqual([
      { path: '/home/tech/kelti-tool-support-20250101-120000.txt' },
      { path: null },
      { reason: 'Permission denied' },
    ]);
  });
});

// The native build embeds the file as one string literal, which MSVC limits to 16,000 bytes.
it('the entry point fits into one string literal of the native build', () => {
  expect(Buffer.byteLength(script)).toBeLessThan(16000);
});
