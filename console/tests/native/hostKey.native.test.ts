// @vitest-environment node
// The status page reads two of ssh_connect's rejections: a host key that is not trusted yet,
// and whether other keys are trusted at that address. Here they come from the real command
// (kelti-bridge) and the test sshd, with a known-hosts file of the test's own.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { untrustedHostKey } from '../../src/pages/status/hostKey';
import { KeltiBridge, startTestSshd, type TestSshd } from './harness';

describe("ssh_connect's host key rejections, as the status page reads them", () => {
  let sshd: TestSshd;

  beforeAll(async () => {
    sshd = await startTestSshd();
  }, 30_000);
  afterAll(async () => {
    await sshd?.stop();
  });

  it('name the key the server shows: unknown at first, changed where another key is trusted', async () => {
    const config = mkdtempSync(join(tmpdir(), 'kelti-host-key-'));
    const bridge = new KeltiBridge({ XDG_CONFIG_HOME: config });
    const login = { ip: sshd.host, port: sshd.port, username: sshd.user, password: sshd.password };
    const refusal = () =>
      bridge.invoke('ssh_connect', login).then(
        (result) => `connected: ${String(result)}`,
        (text: unknown) => text,
      );
    try {
      expect(untrustedHostKey(await refusal())).toEqual({ fingerprint: sshd.fingerprint, changed: false });

      // Another rover's key, trusted for the same address and port.
      const otherKey = join(config, 'other');
      execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', '', '-f', otherKey]);
      const [type, key] = readFileSync(`${otherKey}.pub`, 'utf8').split(' ');
      mkdirSync(join(config, 'kelti-tool'));
      writeFileSync(join(config, 'kelti-tool', 'known_hosts'), `[${sshd.host}]:${sshd.port} ${type} ${key}\n`);
      expect(untrustedHostKey(await refusal())).toEqual({ fingerprint: sshd.fingerprint, changed: true });

      // The page's answer to either: the same call with the fingerprint trusted.
      await expect(bridge.invoke('ssh_connect', { ...login, trust_host_key: sshd.fingerprint })).resolves.toBe(
        'SSH Connected',
      );
    } finally {
      await bridge.close();
    }
  }, 30_000);
});
