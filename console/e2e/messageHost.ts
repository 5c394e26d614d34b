// A stand-in for the native host at the level of its messages, for the browser tests of what the
// entry point itself carries. The real entry point (src/native/entryPoint.js) is injected before
// the console's scripts, as the program injects it, and posts each message to this host in node,
// which answers through the entry point's own answer function. As the program's host does, it
// keeps one diagnostic log for the life of the process, across reloads of the page: the page's
// console lines ('log' messages) go into it as lines of the source "page", and
// read_diagnostic_log answers from it.
import type { Page } from '@playwright/test';
import { fileURLToPath } from 'node:url';
import type { DiagnosticLine } from '../src/native/client';
import { expect, watchContentSecurityPolicy } from './fixtures';

export interface HostMessage {
  token: string;
  id: number;
  kind: 'invoke' | 'confirm' | 'log' | 'save_support_file';
  cmd?: string;
  args?: Record<string, unknown>;
  message?: string;
  level?: string;
  text?: string;
}

/** A result, or a rejection text. */
export type HostAnswer = { ok: unknown } | { err: string };

export type CommandHandler = (args: Record<string, unknown>) => HostAnswer | Promise<HostAnswer>;

const ENTRY_POINT = fileURLToPath(new URL('../src/native/entryPoint.js', import.meta.url));
const LOOPBACK = /^(127\.\d+\.\d+\.\d+|::1|localhost)$/;
const ADDRESS_ARGUMENTS = ['ip', 'rover_ip', 'router_ip'];
const LEVELS: Record<string, DiagnosticLine['level']> = { error: 'error', warn: 'warning' };

declare global {
  interface Window {
    kelti?: { postMessage(text: string): void };
    __keltiHostReceive?: (text: string) => Promise<void>;
  }
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** Local time as the host writes it: YYYY-MM-DD HH:MM:SS.mmm. */
function hostTime(at = new Date()): string {
  const day = `${at.getFullYear()}-${twoDigits(at.getMonth() + 1)}-${twoDigits(at.getDate())}`;
  const clock = `${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}:${twoDigits(at.getSeconds())}`;
  return `${day} ${clock}.${String(at.getMilliseconds()).padStart(3, '0')}`;
}

export class MessageHost {
  /** Every message the page posted, in order. */
  readonly messages: HostMessage[] = [];
  /** The diagnostic log. */
  readonly lines: DiagnosticLine[] = [];
  /** The commands this host answers; any other is "command {name} not found". */
  readonly commands: Record<string, CommandHandler> = {
    get_wifi_networks: () => ({ ok: [] }),
    read_diagnostic_log: (args) => ({
      ok: { lines: this.lines.filter((line) => line.seq > Number(args.after ?? 0)), last: this.lines.length },
    }),
  };
  /** What the save dialog ends in: the path written, null for "Cancel", or why nothing was written. */
  saveSupportFile: () => HostAnswer = () => ({ ok: null });

  constructor(readonly page: Page) {}

  /** Injects the entry point with this host behind it and opens the console at `url`. */
  async open(url: string): Promise<void> {
    await watchContentSecurityPolicy(this.page);
    await this.page.exposeFunction('__keltiHostReceive', (text: string) => this.#receive(text));
    // The name a test's host gives the channel (the entry point looks for it after WebKitGTK's
    // and Edge's); the entry point takes it as the document starts.
    await this.page.addInitScript(() => {
      window.kelti = { postMessage: (text: string) => void window.__keltiHostReceive!(text) };
    });
    await this.page.addInitScript({ path: ENTRY_POINT });
    await this.page.goto(url);
    await expect(this.page.getByRole('heading', { level: 1 })).toHaveText('Status');
  }

  /** Adds a line to the log as one of the host's own sources would. */
  log(level: DiagnosticLine['level'], source: string, text: string): void {
    this.lines.push({ seq: this.lines.length + 1, time: hostTime(), level, source, text });
  }

  /** The page's console lines that reached the host, as [level, text]. */
  pageLines(): [string, string][] {
    return this.messages.filter((message) => message.kind === 'log').map((message) => [message.level!, message.text!]);
  }

  async #receive(text: string): Promise<void> {
    const message = JSON.parse(text) as HostMessage;
    this.messages.push(message);
    switch (message.kind) {
      case 'log':
        this.log(LEVELS[message.level!] ?? 'info', 'page', message.text!);
        return;
      case 'confirm':
        return this.#answer(message, { ok: false });
      case 'save_support_file':
        return this.#answer(message, this.saveSupportFile());
      case 'invoke':
        return this.#answer(message, await this.#run(message.cmd!, message.args ?? {}));
    }
  }

  async #run(command: string, args: Record<string, unknown>): Promise<HostAnswer> {
    // Tests never send traffic anywhere but loopback, not even to a fake.
    const away = ADDRESS_ARGUMENTS.map((key) => args[key]).find(
      (address) => typeof address === 'string' && !LOOPBACK.test(address),
    );
    if (away !== undefined) {
      await this.page.evaluate((text) => window.__cspViolations?.push(text), `non-loopback address ${String(away)}`);
      return { err: `refused: ${String(away)} is not a loopback address` };
    }
    const handler = this.commands[command];
    return handler ? handler(args) : { err: `command ${command} not found` };
  }

  // As the host does: a script that calls the entry point's answer function with the value.
  async #answer(message: HostMessage, answer: HostAnswer): Promise<void> {
    const ok = 'ok' in answer;
    await this.page
      .evaluate(
        ([token, id, ok, value]) =>
          (window as unknown as Record<string, (...args: unknown[]) => void>).__KELTI_ANSWER__!(token, id, ok, value),
        [message.token, message.id, ok, ok ? answer.ok : answer.err] as const,
      )
      // The page went away meanwhile (a reload): its call has no one to answer.
      .catch(() => {});
  }
}
