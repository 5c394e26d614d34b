import { afterEach, describe, expect, it } from 'vitest';
import { confirm, invoke, MISSING_BRIDGE_TEXT, saveSupportFile } from '../src/native/client';
import { installFakeHost, removeFakeHost } from './fakeHost';

afterEach(removeFakeHost);

describe('invoke', () => {
  it('hands the command and its arguments to the host and resolves with the result', async () => {
    const host = installFakeHost({ execute_ssh_command: (args) => `ran ${String(args.command)}` });
    await expect(invoke('execute_ssh_command', { command: 'ip route' })).resolves.toBe('ran ip route');
    expect(host.calls).toEqual([{ command: 'execute_ssh_command', args: { command: 'ip route' } }]);
  });

  it('sends an empty argument object when the command takes none', async () => {
    const host = installFakeHost({ get_wifi_networks: () => [] });
    await invoke('get_wifi_networks');
    expect(host.calls[0]?.args).toEqual({});
  });

  it('rejects with the rejection text exactly as the host gave it', async () => {
    installFakeHost({
      disconnect_ssh: () => {
        throw 'No SSH session was established';
      },
    });
    await expect(invoke('disconnect_ssh')).rejects.toBe('No SSH session was established');
  });

  it('turns a host that throws instead of rejecting into a rejection', async () => {
    window.__KELTI_NATIVE__ = {
      invoke: () => {
        throw 'boom';
      },
      confirm: () => {
        throw 'boom';
      },
      saveSupportFile: () => {
        throw 'boom';
      },
    };
    await expect(invoke('test_long_run')).rejects.toBe('boom');
    await expect(confirm('sure?')).rejects.toBe('boom');
    await expect(saveSupportFile()).rejects.toBe('boom');
  });
});

describe('confirm', () => {
  it.each([true, false])('passes the message and answers %s as the host does', async (answer) => {
    const host = installFakeHost();
    host.native.confirm = async (message) => answer && message === 'Deep clean?';
    await expect(confirm('Deep clean?')).resolves.toBe(answer);
  });
});

describe('saveSupportFile', () => {
  it.each([
    ['the path written', '/home/tech/Documents/kelti-tool-support-20250101-120000.txt'],
    ['null when the user cancelled', null],
  ])('resolves with %s, as the host answers', async (_name, answer) => {
    const host = installFakeHost();
    host.native.saveSupportFile = async () => answer;
    await expect(saveSupportFile()).resolves.toBe(answer);
  });
});

describe('without the host object', () => {
  it.each([
    ['invoke', () => invoke('get_wifi_networks')],
    ['confirm', () => confirm('sure?')],
    ['saveSupportFile', () => saveSupportFile()],
  ])('%s rejects with a text that names what is missing', async (_name, call) => {
    removeFakeHost();
    await expect(call()).rejects.toBe(MISSING_BRIDGE_TEXT);
    expect(MISSING_BRIDGE_TEXT).toContain('__KELTI_NATIVE__');
  });
});
