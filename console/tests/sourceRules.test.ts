// @vitest-environment node
// The page's CSP blocks inline styles, and device texts must never become markup. These rules
// are easy to break by accident in a template, so the sources are checked here.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const root = fileURLToPath(new URL('../src', import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(svelte|ts|css)$/.test(entry.name) ? [path] : [];
  });
}

// The markup part of a component: without its <script> and <style> blocks.
function markup(source: string): string {
  return source.replace(/<script[\s\S]*?<\/script>/g, '').replace(/<style[\s\S]*?<\/style>/g, '');
}

// The style rules of a source: a style sheet whole, a component's <style> blocks.
function styles(file: { path: string; text: string }): string {
  if (file.path.endsWith('.css')) return file.text;
  return (file.text.match(/<style[\s\S]*?<\/style>/g) ?? []).join('\n');
}

const files = sources(root).map((path) => ({ path: relative(root, path), text: readFileSync(path, 'utf8') }));

describe('console sources', () => {
  it.each([
    ['{@html', /\{@html\b/],
    ['innerHTML / outerHTML', /\.(inner|outer)HTML\b/],
    ['insertAdjacentHTML', /insertAdjacentHTML/],
    ['document.write', /document\.write/],
    ['eval / new Function', /\beval\(|new Function\(/],
  ])('never turn text into markup or code (%s)', (_name, pattern) => {
    expect(files.filter((file) => pattern.test(file.text)).map((file) => file.path)).toEqual([]);
  });

  it('have no static style attributes in templates (use classes or style: directives)', () => {
    const offenders = files
      .filter((file) => file.path.endsWith('.svelte') && /\sstyle\s*=\s*["'{]/.test(markup(file.text)))
      .map((file) => file.path);
    expect(offenders).toEqual([]);
  });

  // WebKitGTK switches the whole view to GPU compositing for the first element it paints with
  // a filter; without a GPU that cost most of a second before the console's first call.
  it('use no CSS filter or backdrop filter', () => {
    const offenders = files
      .filter((file) => /(^|[\s;{])(-webkit-)?(backdrop-)?filter\s*:/m.test(styles(file)))
      .map((file) => file.path);
    expect(offenders).toEqual([]);
  });

  it('are found at all', () => {
    expect(files.length).toBeGreaterThan(10);
  });
});
