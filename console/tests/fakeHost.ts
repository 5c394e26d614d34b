// A stand-in for the native host: the entry point it injects, recording every call.
import { vi } from 'vitest';
import type { NativeEntryPoint } from '../src/native/client';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: { command: string; args: Record<string, unknown> }[];
  native: NativeEntryPoint;
}

/** Installs a fake host; a command without a handler is rejected like an unknown one. */
export function installFakeHost(handlers: Record<string, Handler> = {}): FakeHost {
  const calls: FakeHost['calls'] = [];
  const native: NativeEntryPoint = {
    invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
      calls.push({ command, args });
      const handler = handlers[command];
      if (!handler) throw `command ${command} not found`;
      return handler(args);
    }),
    confirm: vi.fn(async () => true),
    saveSupportFile: vi.fn(async () => null),
  };
  window.__KELTI_NATIVE__ = native;
  return { calls, native };
}

export function removeFakeHost(): void {
  delete window.__KELTI_NATIVE__;
}

/** A promise with its settle functions, to answer a call at a moment the test chooses. */
export function deferred<T>(): { promise: Promise<T>; resolve: (value: T) => void; reject: (reason: unknown) => void } {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
