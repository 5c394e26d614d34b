// Toast notifications: every toast shows at once (no queue), lives 4 s, pauses while the
// pointer rests on it, closes on click, and leaves the list 150 ms after closing so that its
// fade-out can play.

export type ToastKind = 'success' | 'error';

export const TOAST_LIFETIME_MS = 4000;
export const TOAST_REMOVAL_DELAY_MS = 150;

let nextId = 1;

export class Toast {
  readonly id = nextId++;
  closing = $state(false);
  #remainingMs = TOAST_LIFETIME_MS;
  #runningSince = 0;
  #timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    readonly kind: ToastKind,
    readonly text: string,
  ) {}

  /** Starts or resumes the life timer with the time that was left. */
  resume(): void {
    if (this.closing || this.#timer !== undefined) return;
    this.#runningSince = Date.now();
    this.#timer = setTimeout(() => this.close(), this.#remainingMs);
  }

  /** Stops the life timer, keeping the time that is left. */
  pause(): void {
    if (this.#timer === undefined) return;
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#remainingMs = Math.max(0, this.#remainingMs - (Date.now() - this.#runningSince));
  }

  close(): void {
    if (this.closing) return;
    this.pause();
    this.closing = true;
    setTimeout(() => remove(this), TOAST_REMOVAL_DELAY_MS);
  }
}

const open: Toast[] = $state([]);

function remove(toast: Toast): void {
  const index = open.indexOf(toast);
  if (index >= 0) open.splice(index, 1);
}

function show(kind: ToastKind, text: string): Toast {
  const toast = new Toast(kind, text);
  open.push(toast);
  toast.resume();
  return toast;
}

/** The open toasts, oldest first. */
export function openToasts(): readonly Toast[] {
  return open;
}

/** Shows a green toast. The text is shown as plain text. */
export function showSuccess(text: string): Toast {
  return show('success', text);
}

/** Shows a red toast. The text is shown as plain text. */
export function showError(text: string): Toast {
  return show('error', text);
}
