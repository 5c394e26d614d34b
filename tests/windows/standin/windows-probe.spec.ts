// The page probe of the hosted Windows job (windows_probe.js, which no machine of the project
// runs with the real runtime), run here through the stand-in: it must pass wherever the console
// loads and answers, so that a failure on the Windows runner is the runtime's, not the probe's.
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { expect, postedCalls, programs, screenshots, test } from './scenario';

const reports = (run: Parameters<typeof postedCalls>[0]) =>
  postedCalls(run)
    .filter((call) => call.cmd === 'probe_report')
    .map((call) => String((call.args as { text?: unknown }).text));

test('the page probe of the real-Windows job passes through the stand-in', async ({ start }) => {
  // Wine's netsh has no "wlan" and prints nothing, which the probe must be told; Wine's drive
  // Z: is the Linux root.
  const script = join(screenshots(), '..', 'windows_probe.js');
  writeFileSync(
    script,
    'window.__probeNetshPrintsNothing = true;\n' + readFileSync(join(__dirname, 'windows_probe.js'), 'utf8'),
  );
  const run = await start({
    program: programs.probe(),
    env: { KELTI_PROBE_SCRIPT: 'Z:' + resolve(script).replaceAll('/', '\\') },
  });
  await run.page;
  await expect
    .poll(() => reports(run).find((text) => text === 'done' || text.startsWith('failed')), { timeout: 120_000 })
    .toBe('done');
  const seen = reports(run);
  expect(seen).toContain('test_long_run Done');
  expect(seen).toContain('wifi refused Wi-Fi scan failed: netsh printed no listing');

  const exit = await run.close();
  // The lines the Windows job reads, on the program's standard output.
  expect(exit.stdout).toMatch(/^PROBE test_long_run Done\r?$/m);
  expect(exit.stdout).toMatch(/^PROBE done\r?$/m);
});
