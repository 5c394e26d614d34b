/// <reference types="vitest/config" />
import { defineConfig, loadEnv } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// The native host serves dist/ at the root of its own origin, so the build uses absolute
// /assets/ paths and emits exactly one script module and one style sheet: the host's asset
// table lists four files (index.html, script, style sheet, favicon).
const packageJson = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as {
  version: string;
};

export default defineConfig({
  plugins: [svelte(), svelteTesting()],
  base: '/',
  define: {
    __APP_VERSION__: JSON.stringify(packageJson.version),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    // The polyfill would be an inline script, which the page's CSP blocks; the web views
    // we target support modulepreload natively anyway.
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    environment: 'jsdom',
    // The loopback profile's device addresses, as the demo build has them: no unit test can
    // reach a real device by accident, and the tests read the same file for what to expect.
    env: loadEnv('loopback', fileURLToPath(new URL('.', import.meta.url)), 'VITE_'),
    include: ['tests/**/*.test.ts'],
    pool: 'threads',
    poolOptions: { threads: { maxThreads: 2, minThreads: 1 } },
    restoreMocks: true,
    unstubGlobals: true,
    unstubEnvs: true,
  },
});
