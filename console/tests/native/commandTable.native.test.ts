// The console's typed client names the native commands and their argument keys by hand; the
// build writes the native command table (kelti-bridge --describe). The two must agree.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { binary } from './harness';

interface NativeCommand {
  name: string;
  args: { key: string; type: 'string' | 'u16'; optional: boolean }[];
}

// The argument type each native type is written as in the client.
const clientType = { string: 'string', u16: 'number' } as const;

type Signature = Record<string, { type: string; optional: boolean }>;

/** `Commands` in src/native/client.ts, read from its source: command name to its argument keys. */
function clientCommands(): Record<string, Signature> {
  const path = resolve(dirname(fileURLToPath(import.meta.url)), '../../src/native/client.ts');
  const source = ts.createSourceFile(path, readFileSync(path, 'utf8'), ts.ScriptTarget.Latest, true);
  const commands = source.statements.find(
    (statement): statement is ts.InterfaceDeclaration =>
      ts.isInterfaceDeclaration(statement) && statement.name.text === 'Commands',
  );
  if (!commands) throw new Error('no interface Commands in src/native/client.ts');
  const result: Record<string, Signature> = {};
  for (const member of commands.members) {
    if (!ts.isPropertySignature(member) || !member.type || !ts.isTypeLiteralNode(member.type)) continue;
    const args = member.type.members.find(
      (field): field is ts.PropertySignature => ts.isPropertySignature(field) && field.name.getText() === 'args',
    );
    const signature: Signature = {};
    // `NoArgs` (a type name, not a literal) is the client's way of saying "none".
    if (args?.type && ts.isTypeLiteralNode(args.type)) {
      for (const key of args.type.members) {
        if (!ts.isPropertySignature(key) || !key.type) continue;
        signature[key.name.getText()] = { type: key.type.getText(), optional: key.questionToken !== undefined };
      }
    }
    result[member.name.getText()] = signature;
  }
  return result;
}

describe('the console client and the native command table', () => {
  it('name the same commands with the same argument keys, types and optional keys', () => {
    const table = JSON.parse(readFileSync(binary('command-table.json'), 'utf8')) as NativeCommand[];
    const native: Record<string, Signature> = {};
    for (const command of table) {
      native[command.name] = Object.fromEntries(
        command.args.map((arg) => [arg.key, { type: clientType[arg.type], optional: arg.optional }]),
      );
    }
    expect(clientCommands()).toEqual(native);
  });
});
