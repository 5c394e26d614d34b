// @vitest-environment node
// The monitor's generated commands in real bash, against a rover folder tree built in a temp
// folder (the commands' test-only root prefix points every absolute path there). Sizes are
// checked against du run directly on each folder, without a shell.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { sizeSumCommand, unpackedBaselineCommand, unpackedTargetCommand } from '../src/rover/commands';
import { isUnpacked, readDuSize, readSizeSum } from '../src/pages/firmware/figures';

const ARTIFACTS = 'greengrass/v2/packages/artifacts';
const UNARCHIVED = 'greengrass/v2/packages/artifacts-unarchived';
const NUCLEUS = `${ARTIFACTS}/aws.greengrass.Nucleus/2.11.2`;
const TUNNELING = `${ARTIFACTS}/aws.greengrass.SecureTunneling/1.0.18`;
const BASELINE = `${ARTIFACTS}/kelti-baseline/1.0.0`;

let scratch: string;
let root: string;

/** A folder of the tree holding `kib` KiB of data. */
function folder(relative: string, kib: number): string {
  const path = join(root, relative);
  mkdirSync(path, { recursive: true });
  writeFileSync(join(path, 'payload'), Buffer.alloc(kib * 1024, 7));
  return path;
}

function du(relative: string): number {
  const lines = execFileSync('du', ['-cks', join(root, relative)], { encoding: 'utf8' })
    .trim()
    .split('\n');
  return Number(lines.at(-1)!.split('\t')[0]);
}

/** Standard output only, whatever the exit status: all the console ever receives. */
function bash(command: string): string {
  const run = spawnSync('bash', ['-c', command], {
    cwd: scratch,
    encoding: 'utf8',
    env: { PATH: process.env.PATH, HOME: scratch },
  });
  if (run.error) throw run.error;
  return run.stdout;
}

beforeAll(() => {
  scratch = mkdtempSync(join(tmpdir(), 'kelti-firmware-'));
  root = join(scratch, 'rover');
  // The fixed paths sit inside double quotes in the command: the prefix must be plain.
  expect(root).toMatch(/^[\w/.-]+$/);
  folder(NUCLEUS, 40);
  folder(BASELINE, 8);
  folder('root', 12);
  folder(`${ARTIFACTS}/kelti/2.10.0`, 120);
  folder(`${ARTIFACTS}/kelti/2.9.1`, 4);
  folder(`${UNARCHIVED}/kelti-baseline`, 20);
  folder(`${UNARCHIVED}/kelti/2.10.0`, 60);
});

afterAll(() => {
  rmSync(scratch, { recursive: true, force: true });
});

describe('size sum', () => {
  // SecureTunneling is absent throughout: it adds nothing.
  it.each<[string, string | undefined, string[]]>([
    ['present target', '2.10.0', [NUCLEUS, `${ARTIFACTS}/kelti/2.10.0`, BASELINE, 'root']],
    ['absent target folder', '3.0.0', [NUCLEUS, BASELINE, 'root']],
    ['unset target: left out although folders exist', undefined, [NUCLEUS, BASELINE, 'root']],
    ['empty target: the artefact folder itself', '', [NUCLEUS, `${ARTIFACTS}/kelti/`, BASELINE, 'root']],
  ])('%s', (_case, target, counted) => {
    const reply = bash(sizeSumCommand(target, root));
    expect(reply).toMatch(/^\d+ K\n$/);
    expect(readSizeSum(reply)).toBe(counted.reduce((sum, path) => sum + du(path), 0));
  });

  it('counts SecureTunneling once it is there', () => {
    const before = readSizeSum(bash(sizeSumCommand('2.10.0', root)))!;
    folder(TUNNELING, 16);
    try {
      expect(readSizeSum(bash(sizeSumCommand('2.10.0', root)))).toBe(before + du(TUNNELING));
    } finally {
      rmSync(join(root, TUNNELING), { recursive: true });
    }
  });
});

describe('unpacked sizes', () => {
  it('are read from the du -s replies as the page reads them', () => {
    const baseline = bash(unpackedBaselineCommand(root));
    const target = bash(unpackedTargetCommand('2.10.0', root));
    expect(baseline).toBe(`${du(`${UNARCHIVED}/kelti-baseline`)}\t${root}/${UNARCHIVED}/kelti-baseline/\n`);
    expect(readDuSize(baseline)).toBe(du(`${UNARCHIVED}/kelti-baseline`));
    expect(readDuSize(target)).toBe(du(`${UNARCHIVED}/kelti/2.10.0`));
    // A version that names no folder prints nothing on standard output, which reads as 0.
    expect(readDuSize(bash(unpackedTargetCommand('3.0.0', root)))).toBe(0);
    expect(isUnpacked(readDuSize(baseline), readDuSize(target))).toBe(false);
  });
});

describe('a target version with shell syntax in it', () => {
  // Each one would leave a file PWNED in the working folder (or worse) if it escaped its quotes.
  const corpus = [
    `2.7.0'; touch PWNED; echo '`,
    `'`,
    `''`,
    `\\'`,
    `$(touch PWNED)`,
    `\`touch PWNED\``,
    `2.7.0; touch PWNED`,
    `2.7.0 && touch PWNED`,
    `2.7.0|touch PWNED`,
    `>PWNED`,
    `"; touch PWNED; "`,
    `2.7 .0`,
    `2.7\t.0`,
    `2.7.0\ntouch PWNED`,
    `*`,
    `$HOME`,
    `\${IFS}touch\${IFS}PWNED`,
    `!!`,
    `-rf`,
  ];

  it.each(corpus.map((version, index) => [JSON.stringify(version), version, index] as const))(
    '%s runs nothing and reaches du as one path',
    (_name, version, index) => {
      // A folder of its own, with a size no other folder has, so du's total shows it was found.
      const relative = `${ARTIFACTS}/kelti/${version}`;
      const unpacked = `${UNARCHIVED}/kelti/${version}`;
      folder(relative, 200 + index);
      folder(unpacked, 300 + index);
      try {
        const withTarget = readSizeSum(bash(sizeSumCommand(version, root)));
        const without = readSizeSum(bash(sizeSumCommand(undefined, root)));
        expect(withTarget! - without!).toBe(du(relative));

        const reply = bash(unpackedTargetCommand(version, root));
        expect(reply).toBe(`${du(unpacked)}\t${join(root, unpacked)}\n`);
        expect(readDuSize(reply)).toBe(du(unpacked));
        expect(readdirSync(scratch)).toEqual(['rover']);
      } finally {
        rmSync(join(root, relative), { recursive: true });
        rmSync(join(root, unpacked), { recursive: true });
        rmSync(join(scratch, 'PWNED'), { force: true }); // so one escape fails one case only
      }
    },
  );
});
