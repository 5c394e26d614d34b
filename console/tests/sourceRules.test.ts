// @vitest-environment node
// The page's CSP blocks inline styles, and device texts must never become markup; modules and
// folders depend on one another in one direction. These rules are easy to break by accident,
// so the sources are checked here.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const root = fileURLToPath(new URL('../src', import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(svelte|ts|js|css)$/.test(entry.name) ? [path] : [];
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

// What a source imports from src/ by relative path (static, side-effect and dynamic imports),
// as paths relative to src/; a query such as "?raw" is left off.
function localImports(file: { path: string; text: string }): string[] {
  const specifiers = [...file.text.matchAll(/(?:\bfrom|\bimport)\s*\(?\s*['"](\.\.?\/[^'"?]*)[^'"]*['"]/g)];
  return specifiers.map(([, specifier]) => {
    const base = resolve(root, dirname(file.path), specifier!);
    const found = [base, `${base}.ts`, `${base}.js`, join(base, 'index.ts')].find(
      (candidate) => existsSync(candidate) && statSync(candidate).isFile(),
    );
    if (!found) throw new Error(`${file.path}: cannot resolve ${specifier}`);
    return relative(root, found);
  });
}

const imports = new Map(files.map((file) => [file.path, localImports(file)]));

// A file's folder directly under src/; a file at the top is a unit of its own.
const folderOf = (path: string) => path.split('/')[0]!;

/** The groups of nodes that reach one another through `edges`, each sorted, with more than one node. */
function cycles(edges: Map<string, Set<string>>): string[][] {
  const reach = (from: string): Set<string> => {
    const seen = new Set<string>();
    const queue = [...(edges.get(from) ?? [])];
    for (let node = queue.pop(); node !== undefined; node = queue.pop()) {
      if (seen.has(node)) continue;
      seen.add(node);
      queue.push(...(edges.get(node) ?? []));
    }
    return seen;
  };
  const reachable = new Map([...edges.keys()].map((node) => [node, reach(node)]));
  const groups = new Map<string, string[]>();
  for (const [node, reached] of reachable) {
    if (!reached.has(node)) continue;
    const group = [...reached].filter((other) => reachable.get(other)?.has(node)).sort();
    groups.set(group.join(' '), group);
  }
  return [...groups.values()].sort();
}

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

  it('import no module back from the modules it imports', () => {
    const edges = new Map([...imports].map(([path, targets]) => [path, new Set(targets)]));
    expect(cycles(edges)).toEqual([]);
  });

  // The frame's page table names the pages, and the pages implement the frame's page contract:
  // the one pair of folders that may lean on each other. Anywhere else a folder is a layer:
  // protocol/ relays through the rover's shell without importing rover/, and rover/ builds on
  // the protocol's requests.
  it('keep their folders in layers, apart from the frame and its pages', () => {
    const edges = new Map<string, Set<string>>();
    for (const [path, targets] of imports) {
      const from = folderOf(path);
      for (const target of targets) {
        if (folderOf(target) === from) continue;
        edges.set(from, (edges.get(from) ?? new Set()).add(folderOf(target)));
      }
    }
    expect(cycles(edges)).toEqual([['frame', 'pages']]);
    expect(edges.get('rover')).toContain('protocol');
  });

  it('are found at all', () => {
    expect(files.length).toBeGreaterThan(10);
  });
});
