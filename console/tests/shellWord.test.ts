import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { shellWord } from '../src/rover/shellWord';

// What bash makes of the quoted word: each argument it passes on, one per line, NUL-safe.
function argumentsAfterBash(words: string): string[] {
  const out = execFileSync('bash', ['-c', `printf '%s\\0' ${words}`], { encoding: 'utf8' });
  return out.split('\0').slice(0, -1);
}

const corpus = [
  '',
  'plain',
  "it's",
  "''",
  '"double"',
  '$HOME $(touch /tmp/kelti-pwned) `id`',
  'a; rm -rf / && echo x || y',
  'line\nbreak',
  'back\\slash\\',
  '  blanks  around  ',
  '-leading-dash',
  '*.avi ? [a-z]',
  'Café Wi-Fi 📶',
  "'; echo injected; '",
];

describe('shellWord', () => {
  it.each(corpus)('reaches the program as exactly one argument: %j', (text) => {
    expect(argumentsAfterBash(shellWord(text))).toEqual([text]);
  });
});
