// The console as shipped plus a test harness, built in the loopback profile for the browser
// tests: the production entry runs unchanged, the harness adds a way to raise toasts, and the
// rover Wi-Fi connection page is replaced by a probe that shows the network list and the style
// vocabulary. None of this reaches dist/.
import { fileURLToPath } from 'node:url';
import { defineConfig, mergeConfig } from 'vite';
import base from '../../vite.config';

export default mergeConfig(
  base,
  defineConfig({
    plugins: [
      {
        name: 'kelti-harness-entry',
        transformIndexHtml: {
          order: 'pre',
          handler: (html) => html.replace('/src/main.ts', '/e2e/harness/main.ts'),
        },
      },
    ],
    resolve: {
      alias: [
        {
          find: /^.*\/pages\/wifiConnection\/WifiConnection\.svelte$/,
          replacement: fileURLToPath(new URL('./ProbePage.svelte', import.meta.url)),
        },
      ],
    },
    build: {
      outDir: 'test-results/harness',
      emptyOutDir: true,
    },
  }),
);
