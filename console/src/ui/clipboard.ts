// Copying a text to the system clipboard from a click. The asynchronous clipboard is the way in
// a secure context; where a web view does not offer it, or refuses it, the text goes through a
// selection and the copy command, as before that existed.

/** Copies `text`; rejects when neither way could. Call it from a click or a key press. */
export async function copyText(text: string): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error('no asynchronous clipboard');
    await navigator.clipboard.writeText(text);
  } catch (error) {
    if (!copiedBySelection(text)) throw error;
  }
}

function copiedBySelection(text: string): boolean {
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.className = 'clipboard-carrier';
  const focused = document.activeElement;
  document.body.append(field);
  field.select();
  try {
    return typeof document.execCommand === 'function' && document.execCommand('copy');
  } finally {
    field.remove();
    if (focused instanceof HTMLElement) focused.focus();
  }
}
