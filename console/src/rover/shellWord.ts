// Values typed by the user or read from a device go into the rover's shell commands as one
// shell word that the shell takes literally: single quotes, and each embedded single quote
// written as '\'' (close the quote, an escaped quote, reopen).
export function shellWord(text: string): string {
  return `'${text.replaceAll("'", `'\\''`)}'`;
}
