// Lint rules for the console: the recommended sets of ESLint, typescript-eslint and
// eslint-plugin-svelte; formatting is Prettier's alone (eslint-config-prettier turns off the
// rules that would fight it).
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';
import svelteConfig from './svelte.config.js';

export default ts.config(
  { ignores: ['dist/', 'test-results/', 'node_modules/'] },
  js.configs.recommended,
  ...ts.configs.recommended,
  ...svelte.configs.recommended,
  prettier,
  ...svelte.configs.prettier,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
  {
    files: ['**/*.svelte', '**/*.svelte.ts'],
    languageOptions: {
      parserOptions: { projectService: true, extraFileExtensions: ['.svelte'], parser: ts.parser, svelteConfig },
    },
  },
  {
    rules: {
      // `let {}: PageProps = $props()` is the page contract's way of saying "takes no input".
      'no-empty-pattern': 'off',
      // The type checks (tsc, svelte-check) already refuse undefined names, and know the
      // build-time globals declared in src/env.d.ts.
      'no-undef': 'off',
      // Unused arguments named with a leading underscore document a place in a signature.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
);
