import { defineConfig } from '@playwright/test';
import { register } from 'node:module';

// The tests import the page registry, which names the page components (see the hook).
register('./e2e/componentStandIn.js', import.meta.url);

// Debian's chromium, never a downloaded browser. The machine is small and shared: one worker.
export default defineConfig({
  testDir: 'e2e',
  outputDir: 'test-results/playwright',
  workers: 1,
  fullyParallel: false,
  retries: 0,
  timeout: 30_000,
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    launchOptions: {
      executablePath: process.env.KELTI_CHROMIUM ?? '/usr/bin/chromium',
      args: [
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  },
});
