// What the scenarios share: the test copies of the Windows programs, started under Wine through
// the stand-in WebView2 (driver.mjs) with their logs in the runner's work folder; kelti-sim and
// small TCP peers on loopback; the native "keltiTool" dialog answered with xdotool as the window
// tests answer it; screenshots kept. A program that called a WebView2 method the stand-in does
// not implement fails its test: such a gap would otherwise pass for a program that works.
import { test as base, expect, type ConsoleMessage, type Locator, type Page } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, openSync, readFileSync, closeSync } from 'node:fs';
import { createServer, type Server, type Socket } from 'node:net';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { launch } from './driver.mjs';
// The page's window.__KELTI_NATIVE__, as the console declares it.
import type {} from '../../../console/src/native/client';

export { expect };

export type Fault = 'environment' | 'controller' | 'filter' | 'never-loads';

export interface Exit {
  status: number;
  stdout: string;
  stderr: string;
}

/** A program run through the stand-in (driver.mjs). */
export interface Run {
  page: Promise<Page>;
  loaded(url?: string): Promise<void>;
  exited: Promise<Exit>;
  events: { op: string; [field: string]: unknown }[];
  missing: string[];
  close(): Promise<Exit>;
}

export interface Start {
  program: string;
  args?: string[];
  env?: Record<string, string>;
  fault?: Fault;
}

export interface Simulator {
  ssh: number;
  router: number;
  /** Its standard error: connections, commands, model changes. */
  log: string;
}

export interface SimulatorOptions {
  password: string;
  /**
   * 'free' (the default): ports the system picks. 'demo': kelti-sim's default ports, which its
   * build takes from the demo console's profile (console/.env.loopback).
   */
  ports?: 'free' | 'demo';
  /** More of kelti-sim's options. */
  options?: string[];
}

function setting(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: the scenarios run through tests/windows/standin_tests.sh`);
  return value;
}

/** The test copies of the programs, with the stand-in's WebView2Loader.dll beside them. */
export const programs = {
  demo: () => setting('KELTI_STANDIN_DEMO'),
  probe: () => setting('KELTI_STANDIN_PROBE'),
};

const workFolder = () => setting('KELTI_STANDIN_WORK');
export const screenshots = () => join(workFolder(), 'screenshots');
const desktopScript = resolve(__dirname, '../../window/desktop.sh');

/** A picture of the page: what the technician would see in the program's window. */
export async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: join(screenshots(), `${name}.png`) });
}

/** A folder of the current test's own under the work folder. */
function testFolder(name: string): string {
  const title = test
    .info()
    .title.toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .slice(0, 60);
  const folder = join(workFolder(), 'runs', title, name);
  mkdirSync(folder, { recursive: true });
  return folder;
}

// The console's parts, found as its browser tests find them (console/e2e/fixtures.ts).

/** The menu button of an item, by category and label (the Base labels repeat Rover ones). */
export const menuItem = (page: Page, category: 'Rover' | 'Base', text: string) =>
  page
    .locator('nav .category', { hasText: category })
    .locator('xpath=following-sibling::ul[1]')
    .getByRole('button', { name: text });

/** The page the frame shows; the pages shown before stay in the document, hidden. */
const shownPage = (page: Page) => page.locator('.page-slot:not([hidden])');

/** The cards of the shown page. */
export const card = (page: Page) => shownPage(page).locator('.card');

/** A button of the shown page, by its whole name. */
export const button = (page: Page, name: string) => shownPage(page).getByRole('button', { name, exact: true });

/** The toasts that hold `text`. */
export const toast = (page: Page, text: string) => page.locator('.toast', { hasText: text });

/** A badge's background and text colours, as the browser computes them. */
export const colours = (badge: Locator) =>
  badge.evaluate((element) => [getComputedStyle(element).backgroundColor, getComputedStyle(element).color]);

/** Settles within `ms` or fails with `what`: a bound against a hang, not a measurement. */
export async function within<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const bound = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} (waited ${ms / 1000} s)`)), ms);
  });
  try {
    return await Promise.race([promise, bound]);
  } finally {
    clearTimeout(timer);
  }
}

async function startSimulator(folder: string, options: SimulatorOptions, started: ChildProcess[]): Promise<Simulator> {
  const log = join(folder, 'sim.log');
  const errors = openSync(log, 'w');
  const child = spawn(
    setting('KELTI_SIM'),
    [
      '--host-key-dir',
      join(folder, 'sim-key'),
      ...(options.ports === 'demo' ? [] : ['--ssh-port', '0', '--router-port', '0']),
      ...(options.options ?? []),
    ],
    // The password through the environment, as kelti-sim asks: never on a command line.
    { env: { ...process.env, KELTI_SIM_PASSWORD: options.password }, stdio: ['ignore', 'pipe', errors] },
  );
  closeSync(errors);
  started.push(child);
  const ready = await within(
    new Promise<string>((resolveReady, reject) => {
      createInterface({ input: child.stdout! }).on('line', (line) => {
        if (line.startsWith('ready ')) resolveReady(line);
      });
      child.on('exit', (status) =>
        reject(new Error(`kelti-sim ended (status ${status}) before it listened: ${readFileSync(log, 'utf8')}`)),
      );
    }),
    20_000,
    'kelti-sim did not listen',
  );
  const [, ssh, router] = /ssh=127\.0\.0\.1:(\d+) router=127\.0\.0\.1:(\d+)/.exec(ready) ?? [];
  return { ssh: Number(ssh), router: Number(router), log };
}

/** What a page printed as errors, and its uncaught exceptions, in order. */
export function pageProblems(page: Page): string[] {
  const problems: string[] = [];
  page.on('console', (message: ConsoleMessage) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  return problems;
}

/** Every text a page wrote to its console with the given type, in order. */
export function consoleTexts(page: Page, type: 'warning' | 'error' | 'info' | 'log'): string[] {
  const texts: string[] = [];
  page.on('console', (message) => {
    if (message.type() === type) texts.push(message.text());
  });
  return texts;
}

/** A call through the page's own entry point: its result, or its rejection text. */
export interface Answer {
  ok: boolean;
  value: unknown;
}

/**
 * Calls a command through the page's entry point. Arguments and answers cross the debugging
 * protocol as JSON texts, whose escapes keep even a lone surrogate as it is.
 */
export async function invoke(page: Page, command: string, args: unknown = {}): Promise<Answer> {
  const answer = await page.evaluate(
    (call) => {
      const [command, args] = JSON.parse(call);
      return window.__KELTI_NATIVE__!.invoke(command, args).then(
        (value) => JSON.stringify({ ok: true, value }),
        (value) => JSON.stringify({ ok: false, value }),
      );
    },
    JSON.stringify([command, args]),
  );
  return JSON.parse(answer);
}

/** A call as the page posted it: a web message the stand-in received, read as the page wrote it. */
export interface PostedCall {
  token: string;
  id: number;
  kind: string;
  cmd?: string;
  args?: unknown;
}

/** The calls a run's page posted so far, in order, from the stand-in's record of web messages. */
export function postedCalls(run: Run): PostedCall[] {
  const calls: PostedCall[] = [];
  for (const event of run.events) {
    if (event.op !== 'web-message' || typeof event.json !== 'string') continue;
    try {
      // The page posts a string (the call's JSON text); WebMessageAsJson is that string as JSON.
      const text = JSON.parse(event.json);
      const call = typeof text === 'string' ? JSON.parse(text) : undefined;
      if (call && typeof call.token === 'string' && typeof call.id === 'number') calls.push(call);
    } catch {
      // Not a call (a message the test wrote by hand on purpose): not one of the page's.
    }
  }
  return calls;
}

/** The page's next posted call after its first `after`: of the command named, or the first that `matches`. */
export async function nextPostedCall(
  run: Run,
  after: number,
  matches: string | ((call: PostedCall) => boolean),
): Promise<PostedCall> {
  const wanted = typeof matches === 'string' ? (call: PostedCall) => call.cmd === matches : matches;
  let found: PostedCall | undefined;
  await expect
    .poll(
      () => {
        found = postedCalls(run).slice(after).find(wanted);
        return found !== undefined;
      },
      { message: `the page posted no such call (${matches})`, timeout: 30_000 },
    )
    .toBe(true);
  return found!;
}

/**
 * The answer the program gave a posted call, as the script it ran in the page says it
 * (`__KELTI_ANSWER__(token, id, ok, value)`): whether it is a result, and the value's JSON text.
 */
export async function answerTo(run: Run, call: PostedCall): Promise<{ ok: boolean; json: string }> {
  const start = `window.__KELTI_ANSWER__(${JSON.stringify(call.token)},${call.id},`;
  let script: string | undefined;
  await expect
    .poll(
      () => {
        script = run.events.find(
          (event) => event.op === 'execute' && typeof event.script === 'string' && event.script.startsWith(start),
        )?.script as string | undefined;
        return script !== undefined;
      },
      { message: `the program did not answer call ${call.id}`, timeout: 30_000 },
    )
    .toBe(true);
  const [, ok, json] = /^(true|false),(.*)\);$/s.exec(script!.slice(start.length)) ?? [];
  return { ok: ok === 'true', json };
}

/**
 * Answers the native dialog "keltiTool" with the keys, one after the other, as the window tests
 * do (tests/window/desktop.sh): Cancel is its default, so "Return" and "Escape" cancel and
 * "shift+Tab Return" chooses Ok. A picture of the whole display, dialog included, is taken first.
 */
export function answerDialog(keys: string, shotName: string): Promise<void> {
  return new Promise((resolveAnswered, reject) => {
    const child = spawn(
      'bash',
      ['-c', 'work="$1"; source "$2"; answer_dialog "$3" "$4"; exit "$failures"', 'answer-dialog'].concat([
        screenshots(),
        desktopScript,
        keys,
        shotName,
      ]),
      { stdio: ['ignore', 'pipe', 'pipe'] },
    );
    let output = '';
    child.stdout.on('data', (data) => (output += data));
    child.stderr.on('data', (data) => (output += data));
    child.on('close', (status) =>
      status === 0
        ? resolveAnswered()
        : reject(new Error(`the dialog "keltiTool" was not answered with ${keys}: ${output.trim()}`)),
    );
  });
}

function visibleWindows(title: string): Promise<number> {
  return new Promise((resolveCount) => {
    const child = spawn('xdotool', ['search', '--onlyvisible', '--name', title], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    let output = '';
    child.stdout.on('data', (data) => (output += data));
    child.on('close', () => resolveCount(output.split('\n').filter(Boolean).length));
  });
}

/** Resolves once no dialog "keltiTool" is shown any more. */
export async function dialogClosed(): Promise<void> {
  await expect
    .poll(() => visibleWindows('^keltiTool$'), { message: 'the dialog "keltiTool" stayed open', timeout: 20_000 })
    .toBe(0);
}

/**
 * A TCP peer on loopback for socket_send_message: each connection's bytes are recorded; it holds
 * every call until `reply` says what to answer, then writes the answer and closes.
 */
export class Peer {
  readonly received: Buffer[] = [];
  private readonly waiting: { socket: Socket; index: number }[] = [];
  private readonly sockets = new Set<Socket>();
  private replying: ((received: Buffer) => Buffer | string) | undefined;

  private constructor(
    private readonly server: Server,
    readonly port: number,
  ) {}

  static async start(): Promise<Peer> {
    const server = createServer();
    await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
    const address = server.address();
    const peer = new Peer(server, typeof address === 'object' && address ? address.port : 0);
    server.on('connection', (socket) => peer.accept(socket));
    return peer;
  }

  /**
   * From now on each connection is answered with `answer(its bytes)` once it has been silent for
   * a second after its last byte (the exchange has no framing: the peer cannot know the end
   * otherwise), and the connections held so far are answered now.
   */
  reply(answer: (received: Buffer) => Buffer | string): void {
    this.replying = answer;
    for (const { socket, index } of this.waiting.splice(0)) this.answer(socket, index);
  }

  private accept(socket: Socket): void {
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    const index = this.received.push(Buffer.alloc(0)) - 1;
    let quiet: NodeJS.Timeout | undefined;
    socket.on('data', (data) => {
      this.received[index] = Buffer.concat([this.received[index], data]);
      clearTimeout(quiet);
      quiet = setTimeout(() => this.ready(socket, index), 1000);
    });
    socket.on('close', () => clearTimeout(quiet));
    socket.on('error', () => {});
  }

  private ready(socket: Socket, index: number): void {
    if (this.replying) this.answer(socket, index);
    else this.waiting.push({ socket, index });
  }

  private answer(socket: Socket, index: number): void {
    socket.end(this.replying!(this.received[index]));
  }

  close(): Promise<void> {
    for (const socket of this.sockets) socket.destroy();
    return new Promise((closed) => this.server.close(() => closed()));
  }
}

export const test = base.extend<{
  /** Starts a program through the stand-in; closed at the test's end. */
  start: (options: Start) => Promise<Run>;
  /** Starts kelti-sim; stopped at the test's end. */
  simulator: (options: SimulatorOptions) => Promise<Simulator>;
  /** A TCP peer on loopback; closed at the test's end. */
  peer: () => Promise<Peer>;
}>({
  start: async ({}, use) => {
    const runs: Run[] = [];
    await use(async (options) => {
      const workDir = testFolder(`run-${runs.length + 1}`);
      const run = (await launch({ args: [], env: {}, ...options, workDir })) as Run;
      runs.push(run);
      return run;
    });
    for (const run of runs) await run.close();
    expect(
      runs.flatMap((run) => run.missing),
      'WebView2 methods the program called that the stand-in does not implement',
    ).toEqual([]);
  },

  simulator: async ({}, use) => {
    const started: ChildProcess[] = [];
    await use((options) => startSimulator(testFolder(`sim-${started.length + 1}`), options, started));
    for (const child of started) child.kill();
  },

  peer: async ({}, use) => {
    const peers: Peer[] = [];
    await use(async () => {
      const peer = await Peer.start();
      peers.push(peer);
      return peer;
    });
    await Promise.all(peers.map((peer) => peer.close()));
  },
});

/** The lines that a crash under Wine leaves on standard error, in place of a program's own report. */
export const CRASH = /Unhandled exception|Unhandled page fault|wine: Unhandled|Backtrace:|assertion .*failed/i;
