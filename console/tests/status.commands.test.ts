// @vitest-environment node
// The identity commands against fixture copies of the rover's files: the thing name command
// must print the bare name and the same line ending the serial file has, or a genuine rover
// would never match. The files live under the rover's root folders, so the test points the
// command at the fixtures instead (and leaves out sudo).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { SERIAL_NUMBER_COMMAND, THING_NAME_COMMAND } from '../src/rover/commands';

const fixtures = join(import.meta.dirname, 'fixtures/status');

function runAgainstFixtures(command: string): string {
  const local = command
    .replace(/^sudo /, '')
    .replace('/greengrass/v2/config/effectiveConfig.yaml', join(fixtures, 'effectiveConfig.yaml'))
    .replace('/home/firefly/.ros/sn.txt', join(fixtures, 'sn.txt'));
  expect(local).not.toBe(command);
  return execFileSync('bash', ['-c', local], { encoding: 'utf8' });
}

describe('identity commands', () => {
  it('print the thing name without quotes and the serial file as it is, equal to each other', () => {
    const thingName = runAgainstFixtures(THING_NAME_COMMAND);
    expect(thingName).toBe('KeltiRover-0042\n');
    expect(runAgainstFixtures(SERIAL_NUMBER_COMMAND)).toBe(thingName);
  });
});
