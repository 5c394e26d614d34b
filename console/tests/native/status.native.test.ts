// @vitest-environment node
// The status page's resources command on a real Linux machine: through kelti-bridge and the
// test sshd, its reply is what the page's parser was written for.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { RESOURCES_COMMAND } from '../../src/rover/commands';
import { readResources } from '../../src/pages/status/resources';
import { connectedKeltiBridge, startTestSshd, type KeltiBridge, type TestSshd } from './harness';

const LINE_SHAPES = [
  /^Total disk usage: (\d+(?:\.\d+)?)([KMGTP]?)\/(\d+(?:\.\d+)?)([KMGTP]?)$/,
  /^CPU load \(1 min average\): \d+\.\d\d$/,
  /^Memory usage: (\d+(?:\.\d+)?)([KMGT]i|B)?\/(\d+(?:\.\d+)?)([KMGT]i|B)?$/,
];

const POWERS: Record<string, number> = { '': 0, B: 0, K: 1, Ki: 1, M: 2, Mi: 2, G: 3, Gi: 3, T: 4, Ti: 4, P: 5 };

/** A human-readable size back in KiB, roughly. */
function kib(number: string, unit = ''): number {
  return (Number(number) * 1024 ** (POWERS[unit] ?? Number.NaN)) / 1024;
}

describe('resources command on this machine', () => {
  let sshd: TestSshd;
  let bridge: KeltiBridge;
  let output: string;

  beforeAll(async () => {
    sshd = await startTestSshd();
    bridge = await connectedKeltiBridge(sshd, { XDG_CONFIG_HOME: mkdtempSync(join(tmpdir(), 'kelti-status-')) });
    output = await bridge.invoke<string>('execute_ssh_command', { command: RESOURCES_COMMAND });
  }, 30_000);
  afterAll(async () => {
    await bridge?.close();
    await sshd?.stop();
  });

  it('prints the three lines the page reads, as the captured fixture does', () => {
    const captured = readFileSync(join(import.meta.dirname, '../fixtures/status/resources.debian12.txt'), 'utf8');
    for (const reply of [output, captured]) {
      const lines = reply.split('\n');
      expect(lines).toHaveLength(4);
      expect(lines[3]).toBe('');
      lines.slice(0, 3).forEach((line, index) => expect(line).toMatch(LINE_SHAPES[index]!));
    }
  });

  it('is read by the page into the figures of df, /proc/loadavg and free', () => {
    const [diskLine = '', cpuLine = '', memoryLine = ''] = output.split('\n');
    const resources = readResources(output);
    const [, diskUsed, diskUsedUnit, diskTotal, diskTotalUnit] = LINE_SHAPES[0]!.exec(diskLine)!;
    const [, memoryUsed, memoryUsedUnit = '', memoryTotal, memoryTotalUnit = ''] = LINE_SHAPES[2]!.exec(memoryLine)!;
    expect(resources).toEqual({
      disk: { used: diskUsed! + diskUsedUnit, total: diskTotal! + diskTotalUnit },
      cpu: cpuLine,
      memory: { used: memoryUsed! + memoryUsedUnit, total: memoryTotal! + memoryTotalUnit },
    });

    // The totals agree with the machine's own figures (free and df round to two or three digits).
    const memTotalKib = Number(/^MemTotal:\s+(\d+) kB$/m.exec(readFileSync('/proc/meminfo', 'utf8'))![1]);
    expect(Math.abs(kib(memoryTotal!, memoryTotalUnit) - memTotalKib) / memTotalKib).toBeLessThan(0.1);
    const dfTotal = execFileSync('df', ['-k', '--total'], { encoding: 'utf8' }).trim().split('\n').at(-1)!.split(/\s+/);
    expect(Math.abs(kib(diskTotal!, diskTotalUnit) - Number(dfTotal[1])) / Number(dfTotal[1])).toBeLessThan(0.1);
    expect(kib(diskUsed!, diskUsedUnit)).toBeLessThanOrEqual(kib(diskTotal!, diskTotalUnit));
  });
});
