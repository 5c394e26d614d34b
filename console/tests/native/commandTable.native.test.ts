// The bridge's contract is written three times: the native command table (the build writes it
// with kelti-bridge --describe), the console's typed client, and docs/bridge.md, which page and
// shell authors read. All three must name the same commands, argument keys, types and lanes,
// and the document must list every rejection text the page reads.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { READ_REJECTIONS } from '../../src/native/client';
import { binary } from './harness';

interface NativeCommand {
  name: string;
  args: { key: string; type: keyof typeof clientType; optional: boolean }[];
  lane: string;
}

// The argument type each native type is written as in the client.
const clientType = { string: 'string', u16: 'number', u32: 'number', bool: 'boolean' } as const;

// `key: type` or `key?: type` in the document's table, for the types above.
const documentedArgument = new RegExp(`\`(\\w+)(\\?)?: (${Object.keys(clientType).join('|')})\``, 'g');

type Signature = { args: Record<string, { type: string; optional: boolean }>; lane: string };

const consoleRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const clientPath = resolve(consoleRoot, 'src/native/client.ts');
const documentText = readFileSync(resolve(consoleRoot, '../docs/bridge.md'), 'utf8');

/** The text under a heading of the document, up to the next heading of its level or above. */
function section(heading: string): string {
  const lines = documentText.split('\n');
  const start = lines.indexOf(heading);
  if (start < 0) throw new Error(`docs/bridge.md has no heading "${heading}"`);
  const level = heading.indexOf(' ');
  const end = lines.findIndex((line, index) => index > start && /^#+ /.test(line) && line.indexOf(' ') <= level);
  return lines.slice(start + 1, end < 0 ? undefined : end).join('\n');
}

const unquote = (cell: string) => cell.replace(/^`(.*)`$/, '$1');

/** The document's command table, each command as the client writes it. */
function documentCommands(): Record<string, Signature> {
  const result: Record<string, Signature> = {};
  for (const row of section('## Commands')
    .split('\n')
    .filter((line) => line.startsWith('| `'))) {
    const [name = '', args = '', lane = ''] = row
      .split('|')
      .slice(1, -1)
      .map((cell) => cell.trim());
    const keys = [...args.matchAll(documentedArgument)];
    // Anything but "none" or a list of `key: type` would be a typo the parse must not skip.
    expect(args === 'none' ? '' : args, `arguments of ${name}`).toBe(keys.map(([text]) => text).join(', '));
    result[unquote(name)] = {
      args: Object.fromEntries(
        keys.map(([, key, optional, type]) => [
          key!,
          { type: clientType[type as keyof typeof clientType], optional: optional === '?' },
        ]),
      ),
      lane: unquote(lane),
    };
  }
  return result;
}

/** The native table, each command as the client writes it. */
function nativeCommands(): Record<string, Signature> {
  const table = JSON.parse(readFileSync(binary('command-table.json'), 'utf8')) as NativeCommand[];
  return Object.fromEntries(
    table.map((command) => [
      command.name,
      {
        args: Object.fromEntries(
          command.args.map((arg) => [arg.key, { type: clientType[arg.type], optional: arg.optional }]),
        ),
        lane: command.lane,
      },
    ]),
  );
}

/** `Commands` in src/native/client.ts, read from its source. */
function clientCommands(): Record<string, Signature> {
  const source = ts.createSourceFile(clientPath, readFileSync(clientPath, 'utf8'), ts.ScriptTarget.Latest, true);
  const commands = source.statements.find(
    (statement): statement is ts.InterfaceDeclaration =>
      ts.isInterfaceDeclaration(statement) && statement.name.text === 'Commands',
  );
  if (!commands) throw new Error('no interface Commands in src/native/client.ts');
  const result: Record<string, Signature> = {};
  for (const member of commands.members) {
    if (!ts.isPropertySignature(member) || !member.type || !ts.isTypeLiteralNode(member.type)) continue;
    const fields = member.type.members;
    const field = (name: string) =>
      fields.find(
        (candidate): candidate is ts.PropertySignature =>
          ts.isPropertySignature(candidate) && candidate.name.getText() === name,
      );
    const signature: Signature = { args: {}, lane: '' };
    // `NoArgs` (a type name, not a literal) is the client's way of saying "none".
    const args = field('args');
    if (args?.type && ts.isTypeLiteralNode(args.type)) {
      for (const key of args.type.members) {
        if (!ts.isPropertySignature(key) || !key.type) continue;
        signature.args[key.name.getText()] = { type: key.type.getText(), optional: key.questionToken !== undefined };
      }
    }
    const lane = field('lane')?.type;
    if (lane && ts.isLiteralTypeNode(lane) && ts.isStringLiteral(lane.literal)) signature.lane = lane.literal.text;
    result[member.name.getText()] = signature;
  }
  return result;
}

// Two reads that both came back empty would agree; a source that lists no command is a read
// that went wrong.
function listed(commands: Record<string, Signature>): Record<string, Signature> {
  expect(Object.keys(commands)).not.toEqual([]);
  return commands;
}

describe('the native command table, the console client and docs/bridge.md', () => {
  // Apart from the native table, so that the page's side is held to the document even while
  // the native side of a new command is still being built.
  it('the client names the commands of the document, with the same argument keys, types, optional keys and lanes', () => {
    expect(listed(clientCommands())).toEqual(listed(documentCommands()));
  });

  it('the native table names the commands of the document, with the same argument keys, types, optional keys and lanes', () => {
    expect(listed(nativeCommands())).toEqual(listed(documentCommands()));
  });
});

describe('the rejection texts the page reads', () => {
  const prefixes = Object.values(READ_REJECTIONS);
  // The code span that opens each item of the document's list.
  const listed = [...section('### Read by the page').matchAll(/^- `([^`]+)`/gm)].map(([, text]) => text!);

  it('are all in docs/bridge.md, which lists no others', () => {
    expect(prefixes.length).toBeGreaterThan(0);
    for (const prefix of prefixes) expect(listed.filter((text) => text.startsWith(prefix))).toHaveLength(1);
    for (const text of listed) expect(prefixes.filter((prefix) => text.startsWith(prefix))).toHaveLength(1);
  });

  // A page that matched a rejection by a copy of its text would escape the check above.
  it('are written nowhere in the console but in the client', () => {
    const sources = (dir: string): string[] =>
      readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
        entry.isDirectory() ? sources(join(dir, entry.name)) : [join(dir, entry.name)],
      );
    const copies = sources(resolve(consoleRoot, 'src'))
      .filter((path) => path !== clientPath)
      .filter((path) => prefixes.some((prefix) => readFileSync(path, 'utf8').includes(prefix.trim())))
      .map((path) => relative(consoleRoot, path));
    expect(copies).toEqual([]);
  });
});
