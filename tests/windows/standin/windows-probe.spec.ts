// The page probe of the hosted Windows job (windows_probe.js, which no machine of the project
// runs with the real runtime), run here through the stand-in: it must pass wherever the console
// loads and answers, so that a failure on the Windows runner is the runtime's, not the probe's.
import { join } from 'node:path';
import { expect, postedCalls, programs, test } from './scenario';

const reports = (run: Parameters<typeof postedCalls>[0]) =>
  postedCalls(run)
    .filter((call) => call.cmd === 'probe_report')
    .map((call) => String((call.args as { text?: unknown }).text));

test('the page probe of the real-Windows job passes through the stand-in', async ({ start }) => {
  // Wine's drive Z: is the Linux root.
  const script = 'Z:' + join(__dirname, 'windows_probe.js').replaceAll('/', '\\');
  const run = await start({ program: programs.probe(), env: { KELTI_PROBE_SCRIPT: script } });
  await run.page;
  await expect
    .poll(() => reports(run).find((text) => text === 'done' || text.startsWith('failed')), { timeout: 120_000 })
    .toBe('done');
  const seen = reports(run);
  expect(seen).toContain('test_long_run Done');
  expect(seen.filter((text) => /^wifi (answered \d+ networks|refused Wi-Fi scan failed: )/.test(text))).toHaveLength(1);

  const exit = await run.close();
  // The lines the Windows job reads, on the program's standard output.
  expect(exit.stdout).toMatch(/^PROBE test_long_run Done\r?$/m);
  expect(exit.stdout).toMatch(/^PROBE done\r?$/m);
});
