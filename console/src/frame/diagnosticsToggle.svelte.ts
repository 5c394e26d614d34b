// Whether the Diagnostics view covers the page host, and where the keyboard goes back to when it
// closes: the footer bar, the shortcut and the view's own Back control all go through here.
import { tick } from 'svelte';

/** Ctrl+Shift+D, by the letter the keyboard's layout gives (a held key does not toggle again). */
export function isDiagnosticsShortcut(event: KeyboardEvent): boolean {
  return (
    event.ctrlKey &&
    event.shiftKey &&
    !event.altKey &&
    !event.metaKey &&
    !event.repeat &&
    event.key.toLowerCase() === 'd'
  );
}

/** Where focus goes as the view closes: back to where it was, or it stays (the user clicked elsewhere). */
export type FocusAfterClose = 'back' | 'stay';

export class DiagnosticsToggle {
  shown = $state(false);
  /** Set the first time the view opens: it is built then and kept, as the page host keeps pages. */
  built = $state(false);
  #focusedBefore: HTMLElement | undefined;

  open(): void {
    if (this.shown) return;
    const focused = document.activeElement;
    this.#focusedBefore = focused instanceof HTMLElement && focused !== document.body ? focused : undefined;
    this.built = true;
    this.shown = true;
  }

  close(focus: FocusAfterClose = 'back'): void {
    if (!this.shown) return;
    this.shown = false;
    const target = this.#focusedBefore;
    this.#focusedBefore = undefined;
    // Once the page is drawn again: an element inside a hidden page cannot take focus.
    if (focus === 'back' && target) void tick().then(() => target.focus());
  }

  toggle(): void {
    if (this.shown) this.close();
    else this.open();
  }
}
