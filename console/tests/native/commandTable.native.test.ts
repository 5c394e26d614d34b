// The console's typed client names the native commands, their argument keys and their lanes by
// hand; the build writes the native command table (kelti-bridge --describe). The two must agree.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { binary } from './harness';

interface NativeCommand {
  name: string;
  args: { key: string; type: 'string' | 'u16'; optional: boolean }[];
  lane: string;
}

// The argument type each native type is written as in the client.
const clientType = { string: 'string', u16: 'number' } as const;

type Signature = { args: Record<string, { type: string; optional: boolean }>; lane: string };

const clientPath = resolve(dirname(fileURLToPath(import.meta.url)), '../../src/native/client.ts');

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

describe('the console client and the native command table', () => {
  it('name the same commands with the same argument keys, types, optional keys and lanes', () => {
    const native = nativeCommands();
    expect(Object.keys(native)).toHaveLength(6);
    expect(clientCommands()).toEqual(native);
  });
});
