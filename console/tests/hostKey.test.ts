import { describe, expect, it } from 'vitest';
import { trustQuestion, untrustedHostKey } from '../src/pages/status/hostKey';

const FINGERPRINT = 'SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8';

describe('the host key a rejection names', () => {
  it.each([
    [`Unknown host key ${FINGERPRINT}`, { fingerprint: FINGERPRINT, changed: false }],
    [`Changed host key ${FINGERPRINT}`, { fingerprint: FINGERPRINT, changed: true }],
    [`Changed host key ${FINGERPRINT} and more`, { fingerprint: FINGERPRINT, changed: true }],
    ['Changed host key SHA256:', undefined],
    [`changed host key ${FINGERPRINT}`, undefined],
    [`Cannot read the known hosts file: Unknown host key ${FINGERPRINT}`, undefined],
    ['Unknown host key file is not readable', undefined],
    [undefined, undefined],
    [new Error(`Unknown host key ${FINGERPRINT}`), undefined],
  ])('%s', (rejection, key) => {
    expect(untrustedHostKey(rejection)).toEqual(key);
  });
});

describe('the question', () => {
  it('for a new rover asks plainly', () => {
    expect(trustQuestion({ fingerprint: FINGERPRINT, changed: false })).toBe(
      `This rover's SSH host key is not yet trusted on this laptop.\n\n${FINGERPRINT}\n\nTrust this key and connect?`,
    );
  });

  it('for a changed key says that it may be someone in between', () => {
    const question = trustQuestion({ fingerprint: FINGERPRINT, changed: true });
    expect(question).not.toBe(trustQuestion({ fingerprint: FINGERPRINT, changed: false }));
    expect(question).toContain('a different SSH host key before');
    expect(question).toContain('another rover at the same address, or someone in between');
    expect(question).toContain(`\n\n${FINGERPRINT}\n\n`);
  });
});
