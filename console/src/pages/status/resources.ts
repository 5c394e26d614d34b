// Reading the resources reply. The rover prints human-readable sizes ("12G/57G",
// "850Mi/3.8Gi") whose units vary with the size (df and free pick them), so each figure is
// kept with the unit the reply gave it: a number without its unit would be a wrong figure.

export interface Pair {
  used: string;
  total: string;
}

export interface Resources {
  disk: Pair;
  cpu: string;
  memory: Pair;
}

/** A failed reading: `stored` holds what the lines before the faulty one gave. */
export class ResourcesFormatError extends Error {
  constructor(
    message: string,
    readonly stored: Partial<Resources>,
  ) {
    super(message);
    this.name = 'ResourcesFormatError';
  }
}

// A number and the unit letters right after it: "12G", "850Mi", "3.8Gi", "4.80".
const FIGURE = /\d+(?:\.\d*)?[A-Za-z]*/;

/**
 * The figures on both sides of "/" in a line such as "Total disk usage: 7.5G/29G", each with
 * its unit ("7.5G", "29G"). Every piece must hold a number; pieces after the second are
 * dropped, and a line without "/" has an empty total. Undefined when the line cannot be read.
 */
export function readPair(line: string): Pair | undefined {
  const figures: string[] = [];
  for (const piece of line.split('/')) {
    const found = FIGURE.exec(piece.trim());
    if (!found) return undefined;
    figures.push(found[0]);
  }
  return { used: figures[0] ?? '', total: figures[1] ?? '' };
}

/** Reads the three lines of the resources reply, in order; throws ResourcesFormatError. */
export function readResources(output: string): Resources {
  const lines = output.split('\n');
  if (lines.length < 3) throw new ResourcesFormatError('Unexpected result format', {});
  const [diskLine = '', cpu = '', memoryLine = ''] = lines;

  const disk = readPair(diskLine);
  if (!disk) throw new ResourcesFormatError(`Unexpected disk line: ${diskLine}`, {});
  const memory = readPair(memoryLine);
  if (!memory) throw new ResourcesFormatError(`Unexpected memory line: ${memoryLine}`, { disk, cpu });
  return { disk, cpu, memory };
}
