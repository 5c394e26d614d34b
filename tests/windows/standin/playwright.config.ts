import { defineConfig } from '@playwright/test';

// The Windows programs under Wine through the stand-in WebView2 (tests/windows/standin_tests.sh
// runs this). Each test starts its own program and its Chromium through driver.mjs, not through
// Playwright's browser fixtures. One worker: the machine is small and shared, and the scenarios
// share one X display for the native dialogs.
const work = process.env.KELTI_STANDIN_WORK ?? 'standin-results';

export default defineConfig({
  testDir: '.',
  testMatch: '*.spec.ts',
  outputDir: `${work}/playwright`,
  workers: 1,
  fullyParallel: false,
  retries: 0,
  // Bounds against hangs: a program under Wine starts in seconds, the walk takes about two minutes.
  timeout: 300_000,
  expect: { timeout: 30_000 },
  reporter: [['list']],
});
