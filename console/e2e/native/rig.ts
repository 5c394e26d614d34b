// The console in chromium on the real native side: a kelti-bridge process runs the page's
// native commands, and kelti-sim stands in for the rover and the base station's router. The
// loopback build has the devices' ports compiled in; the forwarding here moves those two
// endpoints to the ports each simulator got, so that simulators run on free ports side by
// side and never collide with a demo or another test holding the fixed ones.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import type { Page } from '@playwright/test';
import { DEMO_ROUTER, DEMO_ROVER, type Endpoint } from '../../tests/fixtures/demoEndpoints';
import { answerDevices } from '../../tests/fixtures/network/browserDevices';
import { binary, KeltiBridge } from '../../tests/native/harness';
import { expect, openConsole, test as base } from '../fixtures';

export { expect };

export const SIM_PASSWORD = 'sim-yard-pass';
export const SIM_THING_NAME = 'KELTI-SIM-0001';

export interface Simulator {
  /** The rover's SSH port and the base router's control port, both on 127.0.0.1. */
  ssh: number;
  router: number;
  /** What it logged on standard error so far. */
  log: string[];
}

/** Starts a kelti-sim on free loopback ports with the given fault options. */
async function startSimulator(folder: string, faults: string[]) {
  const child = spawn(
    binary('tools/kelti-sim/kelti-sim'),
    ['--host-key-dir', join(folder, 'keys'), '--ssh-port', '0', '--router-port', '0', ...faults],
    // In the environment: a password on the command line is there for every user's ps.
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, KELTI_SIM_PASSWORD: SIM_PASSWORD } },
  );
  const log: string[] = [];
  createInterface({ input: child.stderr }).on('line', (line) => log.push(line));
  const exited = new Promise<void>((done) => child.once('exit', () => done()));
  const ready = await new Promise<string>((resolveLine, reject) => {
    createInterface({ input: child.stdout }).once('line', resolveLine);
    void exited.then(() =>
      reject(new Error(`kelti-sim ${faults.join(' ')} ended before it was ready:\n${log.join('\n')}`)),
    );
  });
  const ports = /^ready ssh=127\.0\.0\.1:(\d+) router=127\.0\.0\.1:(\d+)$/.exec(ready);
  if (!ports) {
    child.kill();
    throw new Error(`kelti-sim said ${JSON.stringify(ready)} instead of its ready line`);
  }
  const simulator: Simulator = { ssh: Number(ports[1]), router: Number(ports[2]), log };
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  };
  return { simulator, stop };
}

declare global {
  interface Window {
    __toasts?: string[];
  }
}

/** Simulators, one kelti-bridge and the console wired to them; everything goes at the test's end. */
export class NativeRig {
  /** Where the console's rover and base router requests go; may be changed mid-test. */
  rover: Simulator | undefined;
  base: Simulator | undefined;
  #bridge: KeltiBridge | undefined;
  readonly #stops: (() => Promise<void>)[] = [];
  readonly #folders: string[] = [];
  readonly #simulators: Simulator[] = [];

  constructor(readonly page: Page) {}

  #folder(prefix: string): string {
    const folder = mkdtempSync(join(tmpdir(), prefix));
    this.#folders.push(folder);
    return folder;
  }

  async simulator(...faults: string[]): Promise<Simulator> {
    const { simulator, stop } = await startSimulator(this.#folder('kelti-sim-'), faults);
    this.#simulators.push(simulator);
    this.#stops.push(stop);
    return simulator;
  }

  /**
   * Opens the console (loopback build at `url`) with `window.__KELTI_NATIVE__` forwarding every
   * device command to a fresh kelti-bridge; the dialog's confirm answers yes. The start-up
   * Wi-Fi scan stays with the fixture's fake host: the laptop's radio is not under test.
   */
  async open(url: string, devices: { rover: Simulator; base?: Simulator }): Promise<void> {
    this.rover = devices.rover;
    this.base = devices.base ?? devices.rover;
    // Its own configuration folder: trusted host keys of one test never help another.
    const bridge = new KeltiBridge({ XDG_CONFIG_HOME: this.#folder('kelti-bridge-') });
    this.#bridge = bridge;
    await this.page.addInitScript(() => {
      // Every toast ever shown, in order: short-lived ones are not missed between polls.
      const seen: string[] = [];
      window.__toasts = seen;
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) {
            if (node instanceof HTMLElement && node.classList.contains('toast'))
              seen.push(node.textContent?.trim() ?? '');
          }
        }
      }).observe(document, { childList: true, subtree: true });
    });
    await openConsole(this.page, url);
    await answerDevices(
      this.page,
      async (command, args) => {
        try {
          return { ok: await bridge.invoke(command, this.#route(command, args)) };
        } catch (rejection) {
          // The bridge rejects with its text; anything else is this rig's own refusal.
          return { err: typeof rejection === 'string' ? rejection : String(rejection) };
        }
      },
      true,
    );
  }

  // Only the two endpoints the loopback build was made with are moved; anything else is refused, so no test
  // traffic can leave for an address the simulators do not hold.
  #route(command: string, args: Record<string, unknown>): Record<string, unknown> {
    const to = (built: Endpoint, port: number | undefined, ipKey = 'ip', portKey = 'port') => {
      if (args[ipKey] !== built.host || args[portKey] !== built.port || port === undefined) {
        throw new Error(
          `refused: ${command} to ${String(args[ipKey])}:${String(args[portKey])} is not a simulated device`,
        );
      }
      return { ...args, port };
    };
    if (command === 'ssh_connect') return to(DEMO_ROVER, this.rover?.ssh);
    if (command === 'socket_send_message') return to(DEMO_ROUTER, this.base?.router);
    if (command === 'check_connection') {
      // Both devices at once; the relay command's router stays as built: the rover relays it itself.
      const rover = to(DEMO_ROVER, this.rover?.ssh, 'rover_ip', 'rover_port');
      const router = to(DEMO_ROUTER, this.base?.router, 'router_ip', 'router_port');
      return { ...args, rover_port: rover.port, router_port: router.port };
    }
    return args;
  }

  /** Toast texts in the order they appeared. */
  toasts(): Promise<string[]> {
    return this.page.evaluate(() => window.__toasts ?? []);
  }

  async close(): Promise<{ name: string; log: string[] }[]> {
    // Simulators first: a bridge still waiting on one of them is then answered at once.
    await Promise.all(this.#stops.map((stop) => stop()));
    await this.#bridge?.close();
    for (const folder of this.#folders) rmSync(folder, { recursive: true, force: true });
    return this.#simulators.map((simulator, index) => ({ name: `kelti-sim-${index + 1}.log`, log: simulator.log }));
  }
}

export const test = base.extend<{ native: NativeRig }>({
  native: async ({ page }, use, testInfo) => {
    const rig = new NativeRig(page);
    await use(rig);
    const logs = await rig.close();
    if (testInfo.status !== testInfo.expectedStatus) {
      for (const { name, log } of logs)
        await testInfo.attach(name, { body: log.join('\n'), contentType: 'text/plain' });
    }
  },
});
