import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ProgressBar from '../src/pages/firmware/ProgressBar.svelte';
import { deferred, removeFakeHost } from './fakeHost';
import {
  closeAllToasts,
  menuItem,
  sentCommands,
  settle,
  startConsole,
  toastsFromNowOn,
  type Reply,
} from './fixtures/console';

// The command texts, written out on purpose: the rover matches them byte for byte.
const LISTING = 'ls /greengrass/v2/packages/artifacts/kelti';
const FIRMWARE_VERSION = 'docker inspect tidemax | grep -o "kelti/[0-9.]*[0-9]" | grep -o "[0-9.]*[0-9]"';
const BASELINE = 'du -s /greengrass/v2/packages/artifacts-unarchived/kelti-baseline/';
const TARGET_DU_HEAD = 'du -s ';
const SIZE_SUM_HEAD = 'total=0; paths=(';
/** The size sum with the given target array entry, or without one. */
const sizeSum = (targetEntry?: string) =>
  `total=0; paths=("/greengrass/v2/packages/artifacts/aws.greengrass.Nucleus/2.11.2" ${targetEntry ? targetEntry + ' ' : ''}` +
  `"/greengrass/v2/packages/artifacts/aws.greengrass.SecureTunneling/1.0.18" "/greengrass/v2/packages/artifacts/kelti-baseline/1.0.0" "/root"); ` +
  `for p in "\${paths[@]}"; do if [ -e "$p" ]; then s=$(du -cks "$p" | tail -n 1 | cut -f1); total=$((total + s)); fi; done; echo "$total K"`;
const DONE = 'success: Download successfully! Please wait 2 minutes until hear READY TO WORK...';
const CIRCUMFERENCE = 2 * Math.PI * 100;

const answer = (reply: Reply) =>
  typeof reply === 'object' && 'reject' in reply ? Promise.reject(reply.reject) : Promise.resolve(reply);

// The fake rover. Size sums are answered from `sizes` in turn, the last one repeating.
let rover: { listing: Reply; firmware: Reply; baseline: Reply; target: Reply; sizes: Reply[] };
let sizeSumsAnswered: number;
let toasts: () => string[];
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  rover = {
    listing: '2.6.4\n2.10.0\n2.9.1\n',
    firmware: '2.6.4\n2.6.4\n',
    baseline: '50000\t/greengrass/v2/packages/artifacts-unarchived/kelti-baseline/\n',
    target: '50000\t/greengrass/v2/packages/artifacts-unarchived/kelti/2.10.0\n',
    sizes: ['0 K'],
  };
  sizeSumsAnswered = 0;
  toasts = toastsFromNowOn();
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  closeAllToasts();
  removeFakeHost();
  vi.useRealTimers();
});

function execute(args: Record<string, unknown>): Promise<string> {
  const command = String(args.command);
  if (command === LISTING) return answer(rover.listing);
  if (command === FIRMWARE_VERSION) return answer(rover.firmware);
  if (command === BASELINE) return answer(rover.baseline);
  if (command.startsWith(SIZE_SUM_HEAD))
    return answer(rover.sizes[Math.min(sizeSumsAnswered++, rover.sizes.length - 1)]!);
  if (command.startsWith(TARGET_DU_HEAD)) return answer(rover.target);
  return Promise.reject(`unexpected command: ${command}`);
}

/** Starts the console and opens the monitor, whose page is built now. */
async function openMonitor() {
  const started = await startConsole({ execute_ssh_command: execute });
  await fireEvent.click(menuItem('Rover', 'Firmware Update'));
  await settle();
  return started;
}

async function elapse(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}

async function fetch() {
  await fireEvent.click(screen.getByRole('button', { name: 'Fetch' }));
  await settle();
}

// The drawing is the progress bar; the percentage and "Fetch" stand over it, outside it.
const ring = () => screen.getByRole('progressbar');
const percentage = () => screen.getByText(/%$/).textContent;
const targetField = () => screen.getByRole('textbox', { name: /Target Version:/ }) as HTMLInputElement;
const row = () => [
  screen.getByTestId('speed').textContent,
  screen.getByTestId('remaining').textContent,
  screen.getByTestId('firmware-version').textContent,
];
const sizeSums = (host: Awaited<ReturnType<typeof openMonitor>>['host']) =>
  sentCommands(host).filter((command) => command.startsWith(SIZE_SUM_HEAD));

describe('the progress ring', () => {
  it.each([
    [0, '0.00%', CIRCUMFERENCE],
    [40, '40.00%', CIRCUMFERENCE * 0.6],
    [99.995, '100.00%', CIRCUMFERENCE * 0.00005],
    [100, '100.00%', 0],
  ])('at %s shows %s with the arc cut to fit', (progress, label, offset) => {
    render(ProgressBar, { props: { progress } });
    expect(percentage()).toBe(label);
    expect([ring().getAttribute('aria-valuenow'), ring().getAttribute('aria-valuetext')]).toEqual([
      String(progress),
      label,
    ]);
    expect(within(ring()).queryByRole('button')).toBeNull();
    const arc = ring().querySelector('circle.arc')!;
    expect(Number(arc.getAttribute('stroke-dashoffset'))).toBeCloseTo(offset, 6);
  });

  it("is a 220 px drawing turned to start at twelve o'clock, with track and yellow arc of radius 100", () => {
    render(ProgressBar, {});
    const svg = ring();
    expect(svg.tagName).toBe('svg');
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['220', '220']);
    expect(svg.querySelector('g')!.getAttribute('transform')).toBe('rotate(-90 110 110)');
    const attributes = (circle: Element) =>
      Object.fromEntries(
        ['cx', 'cy', 'r', 'fill', 'stroke', 'stroke-width', 'stroke-linecap'].map((name) => [
          name,
          circle.getAttribute(name),
        ]),
      );
    const [track, arc] = svg.querySelectorAll('circle');
    expect(attributes(track!)).toEqual({
      cx: '110',
      cy: '110',
      r: '100',
      fill: 'none',
      stroke: '#CCC',
      'stroke-width': '10',
      'stroke-linecap': null,
    });
    expect(attributes(arc!)).toEqual({
      cx: '110',
      cy: '110',
      r: '100',
      fill: 'none',
      stroke: '#FEDB1E',
      'stroke-width': '10',
      'stroke-linecap': 'round',
    });
    expect(arc!.getAttribute('stroke-dasharray')).toBe(`${CIRCUMFERENCE} ${CIRCUMFERENCE}`);
    expect(percentage()).toBe('0.00%');
  });

  it('raises fetch_progress once per click of "Fetch"', async () => {
    const fetched = vi.fn();
    render(ProgressBar, { props: { progress: 12, onfetch_progress: fetched } });
    await fireEvent.click(screen.getByRole('button', { name: 'Fetch' }));
    expect(fetched).toHaveBeenCalledOnce();
  });
});

describe('version discovery', () => {
  it.each<[string, Reply, string, string | undefined]>([
    [
      'the newest of several, 2.10.0 beating 2.9.1',
      '2.6.4\n2.10.0\n2.9.1\n',
      '2.10.0',
      `'/greengrass/v2/packages/artifacts/kelti/2.10.0'`,
    ],
    ['a single version', '2.7.0\n', '2.7.0', `'/greengrass/v2/packages/artifacts/kelti/2.7.0'`],
    ['equal versions: the earlier line stays', '2.6\n2.6.0\n', '2.6', `'/greengrass/v2/packages/artifacts/kelti/2.6'`],
    [
      'a listing that fails: the default',
      { reject: 'SSH session not initialized' },
      '2.6.4',
      `'/greengrass/v2/packages/artifacts/kelti/2.6.4'`,
    ],
    ['a first line "SSH": unset, the folder left out', 'SSH\n2.7.0\n', '', undefined],
    ['an empty listing: the artefact folder itself', '', '', `'/greengrass/v2/packages/artifacts/kelti/'`],
  ])('%s', async (_case, listing, shown, targetEntry) => {
    rover.listing = listing;
    const { host } = await openMonitor();
    expect(targetField().value).toBe(shown);
    expect(row()).toEqual(['0.00 KB/s', '0 s', '2.6.4']);

    await fetch();
    expect(sizeSums(host)).toEqual([sizeSum(targetEntry)]);
    const unpackedChecks = sentCommands(host).filter((command) => command.startsWith(TARGET_DU_HEAD));
    // Without a target version the completion check cannot pass, so it is not run at all.
    expect(unpackedChecks).toEqual(
      targetEntry === undefined
        ? []
        : [BASELINE, `du -s '/greengrass/v2/packages/artifacts-unarchived/kelti/${shown}'`],
    );
    if (typeof listing === 'object' && 'reject' in listing)
      expect(errors).toHaveBeenCalledWith('Command execution failed:', listing.reject);
  });

  it('runs on mount and on show, and the show reads the firmware version afterwards', async () => {
    const { host } = await openMonitor();
    expect(sentCommands(host)).toEqual([LISTING, LISTING, FIRMWARE_VERSION]);
    expect(screen.getByPlaceholderText('Enter version')).toBe(targetField());
  });
});

describe('polling', () => {
  it('follows the download: speed from the last sample, remaining from the rounded speed, capped progress', async () => {
    rover.sizes = [
      '40000 K',
      '50000 K',
      '60001 K',
      '60001 K\n',
      '55000 K',
      '55008 K',
      'du: no such file\n',
      '197970 K',
      '250000 K',
    ];
    rover.sizes.splice(6, 0, { reject: 'Timed out waiting on socket' });
    const { host } = await openMonitor();
    await elapse(10_000); // however long the page was open, the first poll only sets the baseline
    await fetch();

    // Each step: the poll's reply and the figures shown after it.
    const steps: [string, string, string, string][] = [
      ['40000 K', '0.00 KB/s', '0 s', '20.20%'], // the baseline: no speed yet, no remaining time
      ['50000 K', '5000.00 KB/s', '30 s', '25.26%'], // 147980 / 5000 = 29.596
      ['60001 K', '5000.50 KB/s', '28 s', '30.31%'],
      ['60001 K\n', '0.00 KB/s', '28 s', '30.31%'], // no growth: the time stays
      ['55000 K', '-2500.50 KB/s', '28 s', '27.78%'], // shrinking: negative speed, the time stays
      ['55008 K', '4.00 KB/s', '35743 s', '27.78%'], // 142972 / 4
      ['(fails)', '4.00 KB/s', '35743 s', '27.78%'],
      ['du: no such file', '4.00 KB/s', '35743 s', '27.78%'],
      ['197970 K', '23827.00 KB/s', '0 s', '99.99%'], // over the 6 s since the last good sample
    ];
    for (const [index, [, speed, remaining, progress]] of steps.entries()) {
      if (index > 0) await elapse(2000);
      expect([percentage(), ...row().slice(0, 2)], `step ${index}`).toEqual([progress, speed, remaining]);
    }
    expect(errors).toHaveBeenCalledWith('Command execution failed:', 'Timed out waiting on socket');
    expect(errors).toHaveBeenCalledWith(expect.stringContaining('Size sum'), 'du: no such file\n');
    expect(toasts()).toEqual([]);

    await elapse(2000);
    expect(percentage()).toBe('100.00%');
    expect(toasts()).toEqual([DONE]);
    const polled = sizeSums(host).length;
    await elapse(20_000);
    expect(sizeSums(host)).toHaveLength(polled);
  });

  it('rounds remaining halves away from zero', async () => {
    // 4 KB/s with 10 KiB left: 2.5 s.
    rover.sizes = ['197962 K', '197970 K'];
    await openMonitor();
    await fetch();
    await elapse(2000);
    expect(row().slice(0, 2)).toEqual(['4.00 KB/s', '3 s']);
  });

  it('one timer however often "Fetch" is clicked', async () => {
    const { host } = await openMonitor();
    await fetch();
    await fetch();
    await fetch();
    expect(sizeSums(host)).toHaveLength(3);
    await elapse(1999);
    expect(sizeSums(host)).toHaveLength(3);
    await elapse(1);
    expect(sizeSums(host)).toHaveLength(4);
    await elapse(10_000);
    expect(sizeSums(host)).toHaveLength(9);
    expect(sentCommands(host).filter((command) => command === FIRMWARE_VERSION)).toHaveLength(4);
  });

  it.each([['197980 K'], ['300000 K']])('a size sum of %s is 100.00%%, stops polling and says so', async (reply) => {
    rover.sizes = [reply];
    const { host } = await openMonitor();
    await fetch();
    expect(percentage()).toBe('100.00%');
    expect(toasts()).toEqual([DONE]);
    await elapse(10_000);
    expect(sizeSums(host)).toHaveLength(1);
  });

  it('one completion toast per download, though the poll and its check both find it complete', async () => {
    rover.sizes = ['197980 K'];
    rover.baseline = '150000\t/a\n';
    rover.target = '150000\t/b\n';
    await openMonitor();
    await fetch();
    await elapse(4000);
    expect(toasts()).toEqual([DONE]);
    // The same download fetched again: the ring says it, no second toast.
    await fetch();
    expect(percentage()).toBe('100.00%');
    expect(toasts()).toEqual([DONE]);
    // Another version is another download.
    await fireEvent.input(targetField(), { target: { value: '2.11.0' } });
    await fetch();
    expect(toasts()).toEqual([DONE, DONE]);
  });

  it.each<[string, Reply, Reply, boolean]>([
    ['both above 102400', '102401\t/a\n', '150000\t/b\n', true],
    ['the baseline at 102400', '102400\t/a\n', '150000\t/b\n', false],
    ['the target empty (reads 0)', '150000\t/a\n', '', false],
    ['the target not a number', '150000\t/a\n', 'n/a\t/b\n', false],
    ['the baseline failing', { reject: 'Timed out waiting on socket' }, '150000\t/b\n', false],
  ])('completion check, %s', async (_case, baseline, target, complete) => {
    rover.sizes = ['1000 K'];
    rover.baseline = baseline;
    rover.target = target;
    const { host } = await openMonitor();
    await fetch();
    expect(percentage()).toBe(complete ? '100.00%' : '0.51%');
    expect(toasts()).toEqual(complete ? [DONE] : []);
    await elapse(4000);
    expect(sizeSums(host)).toHaveLength(complete ? 1 : 3);
  });

  it('uses the target version as edited, as one quoted word, from the next poll on', async () => {
    const { host } = await openMonitor();
    await fetch();
    await fireEvent.input(targetField(), { target: { value: "2.7.0'; touch /tmp/x #" } });
    await elapse(2000);
    expect(sizeSums(host).at(-1)).toBe(sizeSum(`'/greengrass/v2/packages/artifacts/kelti/2.7.0'\\''; touch /tmp/x #'`));
    expect(sentCommands(host).at(-1)).toBe(
      `du -s '/greengrass/v2/packages/artifacts-unarchived/kelti/2.7.0'\\''; touch /tmp/x #'`,
    );
  });

  it.each([['the size sum'], ['the unpacked baseline'], ['the unpacked target']] as const)(
    'a tick while %s of the last poll still runs starts no new poll',
    async (slow) => {
      const late = deferred<string>();
      const { host } = await openMonitor();
      const normal = execute;
      vi.mocked(host.native.invoke).mockImplementation(async (command, args) => {
        host.calls.push({ command, args });
        const text = String(args.command);
        const isSlow =
          (slow === 'the size sum' && text.startsWith(SIZE_SUM_HEAD)) ||
          (slow === 'the unpacked baseline' && text === BASELINE) ||
          (slow === 'the unpacked target' && text.startsWith(TARGET_DU_HEAD) && text !== BASELINE);
        return isSlow ? late.promise : normal(args);
      });
      await fetch();
      await elapse(6000);
      expect(sizeSums(host)).toHaveLength(1);

      late.resolve('0 K');
      await settle();
      await elapse(2000);
      expect(sizeSums(host)).toHaveLength(2);
    },
  );
});

describe('the monitor and the page host', () => {
  it('keeps polling while another page is shown; the completion toast appears there', async () => {
    rover.sizes = ['1000 K', '2000 K', '197980 K'];
    const { host } = await openMonitor();
    await fetch();
    await fireEvent.click(menuItem('Rover', 'Status'));
    await elapse(2000);
    expect(sizeSums(host)).toHaveLength(2);
    expect(toasts()).toEqual([]);
    await elapse(2000);
    expect(toasts()).toEqual([DONE]);
  });

  it('coming back keeps the last progress, polls until discovery answers, then stops; speed and time stay', async () => {
    rover.sizes = ['50000 K', '60000 K', '70000 K'];
    const { host } = await openMonitor();
    await elapse(10_000);
    await fetch();
    await elapse(2000);
    expect([percentage(), ...row()]).toEqual(['30.31%', '5000.00 KB/s', '28 s', '2.6.4']);

    await fireEvent.click(menuItem('Rover', 'Status'));
    const listing = deferred<string>();
    rover.listing = listing.promise;
    rover.firmware = '2.10.0\n';
    await fireEvent.click(menuItem('Rover', 'Firmware Update'));
    await settle();
    expect([percentage(), ...row()]).toEqual(['30.31%', '5000.00 KB/s', '28 s', '2.6.4']);
    await elapse(2000);
    expect(sizeSums(host)).toHaveLength(3);
    expect(percentage()).toBe('35.36%'); // a poll still lands

    listing.resolve('2.10.0\n2.11.0\n');
    await settle();
    expect(targetField().value).toBe('2.11.0');
    await elapse(10_000);
    expect(sizeSums(host)).toHaveLength(3);
    expect([percentage(), ...row()]).toEqual(['35.36%', '5000.00 KB/s', '26 s', '2.10.0']);
  });

  it('stops polling when the page host goes', async () => {
    const { host, view } = await openMonitor();
    await fetch();
    view.unmount();
    await elapse(10_000);
    expect(sizeSums(host)).toHaveLength(1);
  });

  it('discovery overwrites what the user typed', async () => {
    await openMonitor();
    await fireEvent.input(targetField(), { target: { value: '9.9.9' } });
    await fireEvent.click(menuItem('Rover', 'Status'));
    await fireEvent.click(menuItem('Rover', 'Firmware Update'));
    await settle();
    expect(targetField().value).toBe('2.10.0');
  });
});
