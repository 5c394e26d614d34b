// The page's messages to the program, as Chromium hands them over: WebMessageAsJson escapes
// U+2028 and U+2029, and writes control characters and lone surrogates as lowercase \u escapes.
// Each text below arrives exactly, or its call is refused with the bridge's own text
// (docs/bridge.md); none may arrive as another text, and no call may end the program.
//
// Texts come back three ways: a command name in "command {name} not found"; a router message
// that a loopback peer receives and echoes (both directions, the answer as a script and, over
// 64 KiB, as a fetched body); and a password that kelti-sim must accept.
import { expect, invoke, nextPostedCall, postedCalls, programs, shot, test, type Peer, type Run } from './scenario';
import type { Page } from '@playwright/test';

const LONE_SURROGATE =
  'a call message holding a lone surrogate (\\ud800 to \\udfff without its pair) is refused: it is not Unicode text';

const TEXTS: { name: string; text: string; refused?: string }[] = [
  { name: 'line and paragraph separators', text: 'a\u2028b\u2029c' },
  { name: 'control characters', text: 'tab\there\u0001\u001f\u007f\u001b[0m\r\n' },
  { name: 'characters of every UTF-8 length', text: 'Grüße · 日本語 · 😀 · \ufeff\ufffd' },
  { name: 'text that looks like escapes', text: '\\u2028 \\ud800 \\" \\\\ \\n' },
  { name: 'a lone high surrogate', text: 'x\ud800y', refused: LONE_SURROGATE },
  { name: 'a lone low surrogate', text: 'x\udfffy', refused: LONE_SURROGATE },
];

async function consoleShown(start: (options: { program: string }) => Promise<Run>): Promise<[Run, Page]> {
  const run = await start({ program: programs.probe() });
  const page = await run.page;
  await run.loaded();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Status');
  return [run, page];
}

const echo = (peer: Peer) => peer.reply((received) => received);

test('texts through the entry point arrive exactly or are refused with the bridge text', async ({ start, peer }) => {
  const [, page] = await consoleShown(start);
  const router = await peer();
  echo(router);
  for (const { name, text, refused } of TEXTS) {
    await test.step(name, async () => {
      expect(await invoke(page, text), 'as a command name').toEqual({
        ok: false,
        value: refused ?? `command ${text} not found`,
      });

      const before = router.received.length;
      const sent = await invoke(page, 'socket_send_message', { ip: '127.0.0.1', port: router.port, message: text });
      if (refused) {
        expect(sent, 'as a router message').toEqual({ ok: false, value: refused });
        expect(router.received.length, 'a refused call opens no connection').toBe(before);
        return;
      }
      expect(router.received[before]?.toString('hex'), 'the bytes the router received').toBe(
        Buffer.from(text, 'utf8').toString('hex'),
      );
      expect(sent, 'the router reply, as a script answer').toEqual({ ok: true, value: text });
    });
  }

  // Over 64 KiB the reply is a body the page fetches.
  const long = TEXTS.filter(({ refused }) => !refused)
    .map(({ text }) => text)
    .join('|')
    .repeat(2000);
  expect(Buffer.byteLength(long)).toBeGreaterThan(64 << 10);
  const sent = await invoke(page, 'socket_send_message', { ip: '127.0.0.1', port: router.port, message: long });
  expect(sent.ok).toBe(true);
  expect(sent.value === long, 'the long reply, as a fetched body, is the message').toBe(true);
  await shot(page, 'messages-after');
});

// Messages posted on the page's channel by hand, not through the entry point: the texts the
// engine escapes reach the program as the page posted them. Each settles a call that the page
// is waiting for (a slow test_long_run of its own), so that its answer can be read.
const RAW: { name: string; call: (token: string, id: number) => string; answer: unknown }[] = [
  {
    name: 'a lone surrogate the page did not escape',
    call: (token, id) => `{"token":${JSON.stringify(token)},"id":${id},"kind":"invoke","cmd":"x\ud800","args":{}}`,
    answer: { ok: false, value: LONE_SURROGATE },
  },
  {
    // Not JSON: a raw control character in a string. Read as anything else, it would be a call.
    name: 'a raw control character',
    call: (token, id) => `{"token":${JSON.stringify(token)},"id":${id},"kind":"invoke","cmd":"x\u001f","args":{}}`,
    answer: { ok: false, value: 'not a JSON text' },
  },
  {
    name: 'escapes in lowercase and uppercase hex written by the page',
    call: (token, id) =>
      `{"token":${JSON.stringify(token)},"id":${id},"kind":"invoke","cmd":"caf\\u00e9\\u2028\\u00FF\\ud83d\\ude00","args":{}}`,
    answer: { ok: false, value: 'command café\u2028ÿ😀 not found' },
  },
  {
    name: 'a line separator the page did not escape',
    call: (token, id) =>
      `{"token":${JSON.stringify(token)},"id":${id},"kind":"invoke","cmd":"probe_output","args":{"unit":"\u2028\u2029","count":2}}`,
    answer: { ok: true, value: '\u2028\u2029\u2028\u2029' },
  },
];

declare global {
  interface Window {
    __held: Promise<unknown>[];
    kelti?: { postMessage(text: string): void };
    chrome?: { webview?: { postMessage(text: string): void } };
    webkit?: { messageHandlers?: { kelti?: { postMessage(text: string): void } } };
  }
}

test('messages posted by hand on the page channel arrive exactly or are refused with the bridge text', async ({
  start,
}) => {
  const [run, page] = await consoleShown(start);
  for (const { name, call, answer } of RAW) {
    await test.step(name, async () => {
      const posted = postedCalls(run).length;
      const index = await page.evaluate(() => {
        window.__held ??= [];
        return (
          window.__held.push(
            window.__KELTI_NATIVE__!.invoke('test_long_run', {}).then(
              (value) => ({ ok: true, value }),
              (value) => ({ ok: false, value }),
            ),
          ) - 1
        );
      });
      const waiting = await nextPostedCall(run, posted, 'test_long_run');
      await page.evaluate(
        (text) => {
          // The channel the entry point posts on.
          const channel = window.webkit?.messageHandlers?.kelti ?? window.chrome?.webview ?? window.kelti;
          channel!.postMessage(JSON.parse(text));
        },
        JSON.stringify(call(waiting.token, waiting.id)),
      );
      const settled = await page.evaluate(async (index) => JSON.stringify(await window.__held[index]), index);
      expect(JSON.parse(settled)).toEqual(answer);
    });
  }
  // Still answering: nothing above ended the program or its lanes.
  expect(await invoke(page, 'probe_output', { unit: 'ok', count: 1 })).toEqual({ ok: true, value: 'ok' });
});

test('a password that is not ASCII reaches the rover exactly', async ({ start, simulator }) => {
  const password = 'Grüße-日本-😀-\u2028-pass';
  const sim = await simulator({ password });
  const [run, page] = await consoleShown(start);
  const settings = { ip: '127.0.0.1', port: sim.ssh, username: 'firefly' };

  const first = await invoke(page, 'ssh_connect', { ...settings, password });
  expect(first.ok).toBe(false);
  const fingerprint = /^Unknown host key (SHA256:\S+)$/.exec(String(first.value))?.[1];
  expect(fingerprint, `the first connect asks about the key: ${first.value}`).toBeDefined();

  // The same password in another normal form is another password: only exact bytes log in.
  const decomposed = password.normalize('NFD');
  expect(decomposed).not.toBe(password);
  const other = await invoke(page, 'ssh_connect', { ...settings, password: decomposed, trust_host_key: fingerprint });
  expect(other.ok, `another form of the password: ${other.value}`).toBe(false);

  expect(await invoke(page, 'ssh_connect', { ...settings, password, trust_host_key: fingerprint })).toEqual({
    ok: true,
    value: 'SSH Connected',
  });
  expect(await invoke(page, 'disconnect_ssh')).toEqual({ ok: true, value: 'SSH session disconnected' });

  const exit = await run.close();
  expect(exit.stdout.includes(password) || exit.stderr.includes(password), 'the password is in a log').toBe(false);
});
