// The one shape every action of the network pages has: one call (or a short chain), the
// verdict into the page's state, then a fixed toast. Only the toast says whether the call was
// carried; the page's badge carries the verdict. Error details go to the diagnostic console.
import { showError, showSuccess } from '../../ui';

export const COMMAND_FAILED = 'Command execution failed:';

export interface ActionTexts {
  /** Toast after an answer. */
  readonly success: string;
  /** Toast after a rejection. */
  readonly failure: string;
  /** What the diagnostic line starts with; the error text follows it. */
  readonly logPrefix?: string;
}

/** The text of a rejection: the native command's own text, or the message of our own error. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Runs `call`, hands its answer to `apply`, and shows the matching toast. A rejection leaves
 * the state to `onFailure` (by default untouched). Never rejects.
 */
export async function runAction<T>(
  call: () => Promise<T>,
  texts: ActionTexts,
  apply: (answer: T) => void,
  onFailure: (error: unknown) => void = () => {},
): Promise<void> {
  let answer: T;
  try {
    answer = await call();
  } catch (error) {
    console.error(texts.logPrefix ?? COMMAND_FAILED, errorText(error));
    onFailure(error);
    showError(texts.failure);
    return;
  }
  apply(answer);
  showSuccess(texts.success);
}
