// Which downloaded firmware version the monitor follows.

function part(text: string | undefined): number {
  if (text === undefined) return 0;
  const trimmed = text.trim();
  if (trimmed === '') return 0;
  // A part that is not a number compares equal to anything (NaN answers no to every test).
  return /^\d+$/.test(trimmed) ? Number(trimmed) : Number.NaN;
}

/** Negative, zero or positive as `a` is older than, the same as or newer than `b`. 2.6 equals 2.6.0. */
export function compareVersions(a: string, b: string): number {
  const left = a.split('.');
  const right = b.split('.');
  for (let index = 0; index < Math.max(left.length, right.length); index++) {
    const x = part(left[index]);
    const y = part(right[index]);
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}

/**
 * The version to follow, from the listing of the artefact folder: the newest name, the first
 * of equals winning. A first line "SSH" means there is none (undefined).
 */
export function pickTargetVersion(listing: string): string | undefined {
  const [first = '', ...rest] = listing.split('\n');
  if (first === 'SSH') return undefined;
  let pick = first;
  for (const line of rest) {
    if (line !== '' && compareVersions(line, pick) > 0) pick = line;
  }
  return pick;
}
