// The monitor's arithmetic and the readings of the rover's replies.

/** Size of a complete download, in the KiB units of `du`. */
export const EXPECTED_DOWNLOAD_SIZE = 197980;
/** Each unpacked folder must exceed this (KiB, 100 MiB) for the download to count as complete. */
export const UNPACKED_SIZE_THRESHOLD = 102400;
export const POLL_PERIOD_MS = 2000;
/** Used when the rover's artefact folder cannot be listed. */
export const DEFAULT_TARGET_VERSION = '2.6.4';

/** The whole number a size sum reply ("150321 K") begins with; undefined when there is none. */
export function readSizeSum(reply: string): number | undefined {
  const head = reply.split(' ', 1)[0]!.trim();
  return /^\d+$/.test(head) ? Number(head) : undefined;
}

/** The size a `du -s` reply ("123456\t/path") begins with; NaN when it is not a number. */
export function readDuSize(reply: string): number {
  const head = reply.split('\t', 1)[0]!.trim();
  if (head === '') return 0;
  return /^\d+(?:\.\d+)?$/.test(head) ? Number(head) : Number.NaN;
}

export function isUnpacked(baseline: number, target: number): boolean {
  return baseline > UNPACKED_SIZE_THRESHOLD && target > UNPACKED_SIZE_THRESHOLD;
}

export interface Sample {
  size: number;
  /** ms */
  time: number;
}

export interface Rates {
  speed: number;
  remaining: number;
}

/**
 * Speed (KiB/s, two decimals) and remaining seconds after a new sample. The remaining time is
 * measured with the rounded speed and kept as it was while the download does not grow.
 */
export function nextRates(previous: Sample, current: Sample, rates: Rates): Rates {
  const elapsed = (current.time - previous.time) / 1000;
  if (!(elapsed > 0)) return rates;
  const speed = roundToHundredths((current.size - previous.size) / elapsed);
  const remaining =
    speed > 0 ? roundHalfAwayFromZero((EXPECTED_DOWNLOAD_SIZE - current.size) / speed) : rates.remaining;
  return { speed, remaining };
}

export function progressOf(size: number): number {
  return Math.min(100, (size / EXPECTED_DOWNLOAD_SIZE) * 100);
}

// toFixed rounds the exact binary value, halves away from zero.
function roundToHundredths(value: number): number {
  return Number(value.toFixed(2));
}

function roundHalfAwayFromZero(value: number): number {
  return Math.sign(value) * Math.round(Math.abs(value));
}
