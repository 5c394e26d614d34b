// @vitest-environment node
// The harness itself, against the real driver and sshd: a call, a rejection, a remote command.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { connectedKeltiBridge, KeltiBridge, startTestSshd, type TestSshd } from './harness';

describe('native harness', () => {
  let sshd: TestSshd;
  const config = { XDG_CONFIG_HOME: mkdtempSync(join(tmpdir(), 'kelti-native-')) };

  beforeAll(async () => {
    sshd = await startTestSshd();
  }, 30_000);
  afterAll(async () => {
    await sshd?.stop();
  });

  it('rejects with the bridge texts', async () => {
    const bridge = new KeltiBridge(config);
    await expect(bridge.invoke('ssh_Connect')).rejects.toBe('command ssh_Connect not found');
    await expect(bridge.invoke('execute_ssh_command', { command: 'true' })).rejects.toBe('SSH session not initialized');
    await bridge.close();
  });

  it('runs a remote command on the test sshd', async () => {
    const bridge = await connectedKeltiBridge(sshd, config);
    await expect(bridge.invoke('execute_ssh_command', { command: 'echo abc' })).resolves.toBe('abc\n');
    await expect(bridge.invoke('disconnect_ssh')).resolves.toBe('SSH session disconnected');
    await bridge.close();
  }, 30_000);
});
