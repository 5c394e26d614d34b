// Runs the console's code against the real native commands: kelti-bridge (the command table
// without a window) and, where a rover is needed, the test sshd on loopback (needs root).
// The native side must be built first (scripts/build debug); KELTI_BUILD_DIR points
// elsewhere.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// From the path string: under jsdom, URL is jsdom's own, which fileURLToPath refuses.
const consoleRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = resolve(consoleRoot, process.env.KELTI_BUILD_DIR ?? '../build/debug');

/** A built program under the build folder; throws, saying how to build it, when it is missing. */
export function binary(name: string): string {
  const path = resolve(buildDir, name);
  if (!existsSync(path)) {
    throw new Error(`${path} is missing: build the native side first (scripts/build debug)`);
  }
  return path;
}

type Pending = { resolve: (value: unknown) => void; reject: (reason: string) => void };

/** One kelti-bridge process. `invoke` has the same contract as the page's client. */
export class KeltiBridge {
  readonly #child: ChildProcessWithoutNullStreams;
  readonly #pending = new Map<number, Pending>();
  #nextId = 1;
  /** Lines on standard output that answer no waiting call (there should be none). */
  readonly otherLines: string[] = [];
  /** The commands' log lines, on standard error: e.g. "Socket connected". */
  readonly logLines: string[] = [];

  constructor(environment: Record<string, string> = {}) {
    this.#child = spawn(binary('kelti-bridge'), [], { env: { ...process.env, ...environment } });
    createInterface({ input: this.#child.stdout }).on('line', (line) => this.#onLine(line));
    createInterface({ input: this.#child.stderr }).on('line', (line) => this.logLines.push(line));
  }

  #onLine(line: string): void {
    let answer: { id?: unknown; ok?: unknown; err?: unknown } | undefined;
    try {
      answer = JSON.parse(line) as typeof answer;
    } catch {
      answer = undefined;
    }
    const waiting = typeof answer?.id === 'number' ? this.#pending.get(answer.id) : undefined;
    if (!answer || !waiting) {
      this.otherLines.push(line);
      return;
    }
    this.#pending.delete(answer.id as number);
    if ('ok' in answer) waiting.resolve(answer.ok);
    else waiting.reject(String(answer.err));
  }

  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.#nextId++;
    return new Promise<T>((resolvePromise, reject) => {
      this.#pending.set(id, { resolve: resolvePromise as (value: unknown) => void, reject });
      this.#child.stdin.write(JSON.stringify({ id, cmd: command, args }) + '\n');
    });
  }

  /** As the entry point, for the pages' tests to inject as window.__KELTI_NATIVE__. */
  asNative(confirmAnswer = true) {
    return {
      invoke: (command: string, args: Record<string, unknown>) => this.invoke(command, args),
      confirm: async () => confirmAnswer,
      saveSupportFile: async () => null,
    };
  }

  async close(): Promise<void> {
    this.#child.stdin.end();
    await new Promise((done) => this.#child.once('exit', done));
  }
}

export interface TestSshd {
  host: string;
  port: number;
  user: string;
  password: string;
  fingerprint: string;
  home: string;
  stop(): Promise<void>;
}

/** Starts the test sshd (a real OpenSSH server on 127.0.0.1 with a throwaway account). */
export async function startTestSshd(): Promise<TestSshd> {
  const child = spawn(binary('tests/kelti-test-sshd'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise<string>((resolveLine, reject) => {
    lines.once('line', resolveLine);
    child.once('exit', (code) => reject(new Error(`kelti-test-sshd ended with ${code}`)));
  });
  const details = JSON.parse(first) as Omit<TestSshd, 'stop'>;
  return {
    ...details,
    stop: async () => {
      child.stdin.end();
      await new Promise((done) => child.once('exit', done));
    },
  };
}

/** A kelti-bridge logged into the test sshd, trusting its host key. */
export async function connectedKeltiBridge(sshd: TestSshd, environment: Record<string, string>) {
  const bridge = new KeltiBridge(environment);
  await bridge.invoke('ssh_connect', {
    ip: sshd.host,
    port: sshd.port,
    username: sshd.user,
    password: sshd.password,
    trust_host_key: sshd.fingerprint,
  });
  return bridge;
}
