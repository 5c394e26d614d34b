// The one shape every page action has: one native call (or a short chain), its answer into
// the page's state, then a fixed toast. Where the page judges the answer for the action's own
// result (a join that left no route, a 4G switch the router did not make), that verdict picks
// the toast: a green "successfully" beside a red badge would tell the technician the opposite
// of what happened. Error details go to the diagnostic console after one of the fixed prefixes
// below, and are never shown on screen.
import { showError, showSuccess } from './toast.svelte';

/** What each diagnostic console line starts with; the error text follows it. */
export const LOG_PREFIX = Object.freeze({
  commandFailed: 'Command execution failed:',
  connectFailed: 'Error connecting to SSH:',
  disconnectFailed: 'Error disconnecting from SSH:',
  resourcesFailed: 'Failed to fetch resources:',
  deepCleanFailed: 'Failed to deep clean:',
  wifiListFailed: 'Failed to refresh WiFi list:',
  scanFailed: 'Error scanning for WiFi networks:',
  sizeSumUnreadable: 'Size sum reply does not begin with a number:',
});

export interface ActionTexts {
  /** Toast after an answer; none when left out. */
  readonly success?: string;
  /** Toast after a rejection; none when left out. */
  readonly failure?: string;
  /** What the diagnostic line starts with; "Command execution failed:" when left out. */
  readonly logPrefix?: string;
}

/** What a call resolves with when the user called it off (a dialog answered "Cancel"): nothing changes, no toast. */
export const CALLED_OFF: unique symbol = Symbol('called off');

/**
 * What `apply` returns when the device answered but its answer says the action did not take
 * effect: the state is updated as usual, and the failure toast is shown instead of the success one.
 */
export const NO_EFFECT: unique symbol = Symbol('no effect');

/** The text of a rejection: the native command's own text, or the message of our own error. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Runs `call`, hands its answer to `apply` and shows the success toast, or the failure toast
 * when `apply` finds that the action did not take effect (NO_EFFECT). A rejection is logged,
 * handed to `onFailure` (by default the state stays as it is) and shown as the failure toast.
 * Never rejects.
 */
export async function runAction<T>(
  call: () => Promise<T | typeof CALLED_OFF>,
  texts: ActionTexts,
  apply: (answer: T) => unknown = () => {},
  onFailure: (error: unknown) => void = () => {},
): Promise<void> {
  let answer: T | typeof CALLED_OFF;
  try {
    answer = await call();
  } catch (error) {
    console.error(texts.logPrefix ?? LOG_PREFIX.commandFailed, errorText(error));
    onFailure(error);
    if (texts.failure !== undefined) showError(texts.failure);
    return;
  }
  if (answer === CALLED_OFF) return;
  if (apply(answer) === NO_EFFECT) {
    console.error(
      texts.logPrefix ?? LOG_PREFIX.commandFailed,
      'the device answered, but the action did not take effect',
    );
    if (texts.failure !== undefined) showError(texts.failure);
    return;
  }
  if (texts.success !== undefined) showSuccess(texts.success);
}

/**
 * The actions of a page that holds its buttons while one runs. `busy` is set while an action
 * runs; when two overlap (a page shown again while its show hook's action still runs), the
 * first to end clears it.
 */
export class PageActions {
  busy = $state(false);

  async run<T>(
    call: () => Promise<T | typeof CALLED_OFF>,
    texts: ActionTexts,
    apply?: (answer: T) => unknown,
    onFailure?: (error: unknown) => void,
  ): Promise<void> {
    this.busy = true;
    await runAction(call, texts, apply, onFailure);
    this.busy = false;
  }
}
