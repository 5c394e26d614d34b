// The native host refuses a rover whose SSH host key this laptop has not trusted yet, and
// names the key's fingerprint in its rejection so the user can be asked about it. It tells
// an address never seen before from one that has shown other keys: there the new key may be
// another rover's, or belong to someone in between who wants the rover password.
import { READ_REJECTIONS } from '../../native/client';

export interface UntrustedHostKey {
  fingerprint: string;
  /** Other keys are trusted for this address. */
  changed: boolean;
}

/** The key ("SHA256:…") an untrusted-host-key rejection names, else undefined. */
export function untrustedHostKey(rejection: unknown): UntrustedHostKey | undefined {
  if (typeof rejection !== 'string') return undefined;
  for (const [prefix, changed] of [
    [READ_REJECTIONS.unknownHostKey, false],
    [READ_REJECTIONS.changedHostKey, true],
  ] as const) {
    if (!rejection.startsWith(prefix + 'SHA256:')) continue;
    const fingerprint = rejection.slice(prefix.length).split(/\s/, 1)[0] ?? '';
    return fingerprint.length > 'SHA256:'.length ? { fingerprint, changed } : undefined;
  }
  return undefined;
}

export function trustQuestion({ fingerprint, changed }: UntrustedHostKey): string {
  if (!changed) {
    return `This rover's SSH host key is not yet trusted on this laptop.\n\n${fingerprint}\n\nTrust this key and connect?`;
  }
  return (
    'The rover at this address has shown a different SSH host key before.\n\n' +
    `${fingerprint}\n\n` +
    'This may be another rover at the same address, or someone in between who wants the rover password. ' +
    'Trust this key only if you know it is another rover.\n\nTrust this key and connect?'
  );
}
