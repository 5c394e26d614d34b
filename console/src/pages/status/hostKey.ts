// The native host refuses a rover whose SSH host key this laptop has not trusted yet, and
// names the key's fingerprint in its rejection so the user can be asked about it.

const UNKNOWN_HOST_KEY = 'Unknown host key ';

/** The fingerprint ("SHA256:…") an unknown-host-key rejection names, else undefined. */
export function unknownHostKey(rejection: unknown): string | undefined {
  if (typeof rejection !== 'string' || !rejection.startsWith(UNKNOWN_HOST_KEY + 'SHA256:')) return undefined;
  const fingerprint = rejection.slice(UNKNOWN_HOST_KEY.length).split(/\s/, 1)[0] ?? '';
  return fingerprint.length > 'SHA256:'.length ? fingerprint : undefined;
}

export function trustQuestion(fingerprint: string): string {
  return `This rover's SSH host key is not yet trusted on this laptop.\n\n${fingerprint}\n\nTrust this key and connect?`;
}
