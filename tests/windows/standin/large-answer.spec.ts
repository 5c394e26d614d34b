// A 64 MiB answer on the way an answer over 64 KiB takes on Edge: the program keeps it as a body,
// the page fetches it once from the program's origin, and the stand-in reads the program's
// response stream on a worker thread, as the runtime does. Every byte must arrive as it was made.
import { createHash } from 'node:crypto';
import { expect, invoke, programs, shot, test } from './scenario';

// probe_output repeats a unit: one of 2 KiB of characters of every UTF-8 length, line and
// paragraph separators, control characters and markup, 32768 times.
function unitOf(bytes: number): string {
  const pieces = 'kelti é ✓ 日本 😀 \u2028 \u2029 \u0001\t\r\n <b>&amp;</b> "quoted" \\ ';
  let unit = '';
  while (Buffer.byteLength(unit + pieces) <= bytes) unit += pieces;
  return unit + 'x'.repeat(bytes - Buffer.byteLength(unit));
}
const UNIT = unitOf(2048);
const COUNT = 32768;
const SIZE = 64 << 20;

declare global {
  interface Window {
    __probeFetches: string[];
  }
}

test('a 64 MiB answer arrives byte for byte through the fetched body, which is served once', async ({ start }) => {
  const run = await start({ program: programs.probe() });
  const page = await run.page;
  await run.loaded();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Status');

  const expected = createHash('sha256');
  const unitBytes = Buffer.from(UNIT, 'utf8');
  for (let i = 0; i < COUNT; i++) expected.update(unitBytes);

  const started = Date.now();
  const received = await page.evaluate(
    async ([unit, count]) => {
      const answer = await window.__KELTI_NATIVE__!.invoke('probe_output', { unit, count });
      const bytes = new TextEncoder().encode(answer as string);
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      // The page's own fetches of answer bodies, recorded by the probe program's first script.
      const bodies = window.__probeFetches.filter((url) => url.startsWith('/.kelti-answer/'));
      const again = bodies.length ? (await fetch(bodies[0], { cache: 'no-store' })).status : 0;
      return {
        length: bytes.length,
        sha256: Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join(''),
        bodies: bodies.length,
        fetchedAgain: again,
      };
    },
    [UNIT, COUNT] as const,
  );
  expect(received).toEqual({ length: SIZE, sha256: expected.digest('hex'), bodies: 1, fetchedAgain: 404 });

  // What the stand-in served from the program's response: the body once, then a 404.
  const bodies = run.events.filter(
    (event) => event.op === 'response' && String(event.uri).startsWith('https://kelti.wxsite/.kelti-answer/'),
  );
  expect(bodies.map(({ status, bytes }) => [status, bytes])).toEqual([
    [200, SIZE],
    [404, 0],
  ]);
  expect(Object.fromEntries(bodies[0].headers as [string, string][])).toMatchObject({
    'Content-Type': 'text/plain; charset=utf-8',
    'Cache-Control': 'no-store',
  });
  const { readMs, slowestReadMs } = bodies[0] as { readMs?: number; slowestReadMs?: number };
  console.log(
    `a 64 MiB answer: ${((Date.now() - started) / 1000).toFixed(1)} s from the call to the page's digest; ` +
      `the program's stream read in ${readMs?.toFixed(0)} ms, its slowest read ${slowestReadMs?.toFixed(1)} ms`,
  );
  await shot(page, 'large-answer-after');

  // The program still answers the next call.
  expect(await invoke(page, 'probe_output', { unit: 'ok', count: 2 })).toEqual({ ok: true, value: 'okok' });
});
