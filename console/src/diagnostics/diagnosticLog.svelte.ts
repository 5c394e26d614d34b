// The host's diagnostic log as the Diagnostics view reads it: while the view is open, the lines
// logged since the last read, about once a second; what was read is kept while the view is
// closed, so that opening it again asks only for what is new.
import { invoke, type DiagnosticLine } from '../native/client';
import { errorText } from '../ui';

/** The pause between one answer and the next read. */
export const POLL_INTERVAL_MS = 1000;

/** As many lines as the host holds in memory: older ones are dropped here as there. */
export const KEPT_LINES = 5000;

/** What the diagnostic console line starts with when the log cannot be read. */
export const READ_FAILED = 'Failed to read the diagnostic log:';

/** 'problems': errors and warnings only; 'everything': every level. */
export type LogFilter = 'problems' | 'everything';

export function shownLines(lines: readonly DiagnosticLine[], filter: LogFilter): readonly DiagnosticLine[] {
  return filter === 'everything' ? lines : lines.filter((line) => line.level === 'error' || line.level === 'warning');
}

/** One line as plain text, as it is copied: time, level and source in columns, then the text. */
export function lineText(line: DiagnosticLine): string {
  return `${line.time} ${line.level.padEnd(7)} ${line.source.padEnd(7)} ${line.text}`;
}

export class DiagnosticLogReader {
  /** Every line read so far, oldest first; replaced, never edited in place. */
  lines: readonly DiagnosticLine[] = $state.raw([]);
  #last = 0;
  #running = false;
  #reading = false;
  #timer: ReturnType<typeof setTimeout> | undefined;
  // One line on the diagnostic console for a run of failed reads, not one a second.
  #failing = false;

  /** Reads now, then again after each answer, until `stop`. */
  start(): void {
    if (this.#running) return;
    this.#running = true;
    if (!this.#reading) void this.#read();
  }

  stop(): void {
    this.#running = false;
    clearTimeout(this.#timer);
    this.#timer = undefined;
  }

  async #read(): Promise<void> {
    this.#reading = true;
    try {
      const answer = await invoke('read_diagnostic_log', { after: this.#last });
      this.#take(checkedPage(answer));
      this.#failing = false;
    } catch (error) {
      if (!this.#failing) console.error(READ_FAILED, errorText(error));
      this.#failing = true;
    } finally {
      this.#reading = false;
    }
    if (this.#running) this.#timer = setTimeout(() => void this.#read(), POLL_INTERVAL_MS);
  }

  #take({ lines, last }: { lines: DiagnosticLine[]; last: number }): void {
    // Each line once, in order: a line at or below one already taken is not taken again.
    const fresh: DiagnosticLine[] = [];
    for (const line of lines) {
      if (line.seq <= this.#last) continue;
      fresh.push(line);
      this.#last = line.seq;
    }
    this.#last = Math.max(this.#last, last);
    if (fresh.length === 0) return;
    const all = [...this.lines, ...fresh];
    this.lines = all.length > KEPT_LINES ? all.slice(all.length - KEPT_LINES) : all;
  }
}

/** The answer of read_diagnostic_log, or a TypeError saying what does not fit the contract. */
function checkedPage(answer: unknown): { lines: DiagnosticLine[]; last: number } {
  const page = answer as { lines?: unknown; last?: unknown } | null;
  if (typeof page !== 'object' || page === null || !Array.isArray(page.lines) || !Number.isInteger(page.last)) {
    throw new TypeError('expected {lines, last} from read_diagnostic_log');
  }
  for (const line of page.lines as Partial<Record<keyof DiagnosticLine, unknown>>[]) {
    const fits =
      Number.isInteger(line?.seq) &&
      typeof line.time === 'string' &&
      typeof line.level === 'string' &&
      typeof line.source === 'string' &&
      typeof line.text === 'string';
    if (!fits) throw new TypeError(`a diagnostic log line does not fit its contract: ${JSON.stringify(line)}`);
  }
  return page as { lines: DiagnosticLine[]; last: number };
}
