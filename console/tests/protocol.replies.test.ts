import fc from 'fast-check';
import { afterEach, describe, expect, it } from 'vitest';
import {
  accepted,
  accessPointList,
  channelOutOfRange,
  lteInUse,
  lteOnBase,
  lteOnRover,
  readAccessPoints,
  ReplyError,
  uplinkUp,
  type ReplyFailure,
} from '../src/protocol';
import { installFakeHost, removeFakeHost } from './fakeHost';

afterEach(removeFakeHost);

const LTE_IN_USE = '{"cmd1":{"ifname@lte":{"status":"valid","inuse":"enable"}}}';

describe('LTE-in-use test', () => {
  it.each([
    ['valid and in use', LTE_IN_USE, true],
    [
      'with other members around',
      '{"x":1,"cmd1":{"wan":{},"ifname@lte":{"rssi":-70,"status":"valid","inuse":"enable"}}}',
      true,
    ],
    ['the state under `cmd` instead of `cmd1`', '{"cmd":{"ifname@lte":{"status":"valid","inuse":"enable"}}}', false],
    ['valid but not in use', '{"cmd1":{"ifname@lte":{"status":"valid","inuse":"disable"}}}', false],
    ['in use but not valid', '{"cmd1":{"ifname@lte":{"status":"invalid","inuse":"enable"}}}', false],
    ['values in other case', '{"cmd1":{"ifname@lte":{"status":"Valid","inuse":"Enable"}}}', false],
    ['no LTE member', '{"cmd1":{"status":"valid","inuse":"enable"}}', false],
    ['an empty reply', '', false],
    ['not JSON', 'nc: connect to router port 22220 (tcp) failed', false],
    ['JSON null', 'null', false],
    ['an array', `[${LTE_IN_USE}]`, false],
  ])('%s', (_name, reply, expected) => {
    expect(lteInUse(reply)).toBe(expected);
  });
});

describe('uplink-up test', () => {
  it.each([
    ['up', '{"cmd":{"status":"up"}}', true],
    ['down', '{"cmd":{"status":"down"}}', false],
    ['"Up" with a capital', '{"cmd":{"status":"Up"}}', false],
    ['the status under `cmd1`', '{"cmd1":{"status":"up"}}', false],
    ['`cmd` holding a text', '{"cmd":"up"}', false],
    ['an empty reply', '', false],
    ['not JSON', '<html>', false],
  ])('%s', (_name, reply, expected) => {
    expect(uplinkUp(reply)).toBe(expected);
  });
});

describe('acceptance-text test', () => {
  it.each([
    ['"successfully" anywhere', 'channel set successfully', true],
    ['"true" as a value', '{"cmd1":{"result":true}}', true],
    ['"true" inside a member name', '{"cmd1":{"istrue_flag":0}}', true],
    ['"True" with a capital only', '{"cmd1":{"result":"True"}}', false],
    ['"Successfully" with a capital only', 'Successfully', false],
    ['an empty reply', '', false],
    ['anything else', '{"cmd1":{"result":"ok"}}', false],
  ])('%s', (_name, reply, expected) => {
    expect(accepted(reply)).toBe(expected);
  });
});

describe('channel test: only a channel the hotspot should not be on moves it', () => {
  it.each([
    ['the number 1', '{"cmd1":{"channel":1}}', false],
    ['the text "1"', '{"cmd1":{"channel":"1"}}', false],
    ['the number 6', '{"cmd1":{"channel":6}}', false],
    ['the text "6"', '{"cmd1":{"channel":"6"}}', false],
    ['the number 11', '{"cmd1":{"channel":11}}', false],
    ['the text "11"', '{"cmd1":{"channel":"11"}}', false],
    ['the number 12', '{"cmd1":{"channel":12}}', true],
    ['a 5 GHz channel', '{"cmd1":{"channel":36}}', true],
    ['a 5 GHz channel as text', '{"cmd1":{"channel":" 149 "}}', true],
    ['channel 0', '{"cmd1":{"channel":0}}', false],
    ['a negative channel', '{"cmd1":{"channel":"-40"}}', false],
    ['no channel', '{"cmd1":{"com":"wifi@n"}}', false],
    ['a non-numeric text', '{"cmd1":{"channel":"auto"}}', false],
    ['an empty text', '{"cmd1":{"channel":""}}', false],
    ['a boolean', '{"cmd1":{"channel":true}}', false],
  ])('%s', (_name, reply, expected) => {
    expect(channelOutOfRange(reply)).toBe(expected);
  });

  it.each([
    ['an empty reply', '', 'not-json'],
    ['a text that is not JSON', 'nc: timeout', 'not-json'],
    ['no `cmd1` member', '{"cmd":{"channel":6}}', 'no-channel-state'],
    ['`cmd1` null', '{"cmd1":null}', 'no-channel-state'],
  ] as const)('fails on %s', (_name, reply, failure) => {
    expect(() => channelOutOfRange(reply)).toThrow(expect.objectContaining({ failure }));
  });
});

describe('access point list reading', () => {
  const ssids = (reply: string) => readAccessPoints(reply).map((record) => record.ssid);

  it('takes whole-number members first in ascending order, then the others as received', () => {
    const reply =
      '{"cmd":{"b":{"ssid":"B"},"10":{"ssid":"ten"},"a":{"ssid":"A"},"2":{"ssid":"two"},"0":{"ssid":"zero"}}}';
    expect(ssids(reply)).toEqual(['zero', 'two', 'ten', 'B', 'A']);
  });

  it('serves an array the same way, in its order', () => {
    expect(ssids('{"cmd":[{"ssid":"x"},{"ssid":"y"}]}')).toEqual(['x', 'y']);
  });

  it('keeps records whole, members and JSON types unchanged', () => {
    const records = readAccessPoints('{"cmd":{"0":{"ssid":"Yard","secure":2,"wpa_encrypt":null,"bssid":"aa"}}}');
    expect(records).toEqual([{ ssid: 'Yard', secure: 2, wpa_encrypt: null, bssid: 'aa' }]);
  });

  it('skips entries that are not records', () => {
    expect(ssids('{"cmd":[1,"x",null,{"ssid":"y"},[]]}')).toEqual(['y']);
  });

  it('gives an empty list for an empty `cmd` object', () => {
    expect(readAccessPoints('{"cmd":{}}')).toEqual([]);
  });

  it.each([
    ['an empty reply', '', 'not-json'],
    ['a text that is not JSON', 'connection refused', 'not-json'],
    ['no `cmd` member', '{"cmd1":{"0":{"ssid":"x"}}}', 'no-list'],
    ['`cmd` null', '{"cmd":null}', 'no-list'],
    ['`cmd` a text', '{"cmd":"busy"}', 'no-list'],
  ] as const)('fails on %s with %s', (_name, reply, failure) => {
    expect(() => readAccessPoints(reply)).toThrow(expect.objectContaining({ failure }));
  });

  it.each([
    ['not-json', 'garbage'],
    ['no-list', '{"cmd":null}'],
  ] as const)('tells callers of the exchange apart: %s', async (failure: ReplyFailure, reply) => {
    installFakeHost({ socket_send_message: () => reply });
    const error = await accessPointList().catch((reason: unknown) => reason);
    expect(error).toBeInstanceOf(ReplyError);
    expect((error as ReplyError).failure).toBe(failure);
  });
});

describe('on arbitrary replies', () => {
  // Replies come from a device and through a shell: any text at all, or JSON of any shape.
  const anyReply = fc.oneof(
    fc.string({ unit: 'binary' }),
    fc.json(),
    fc
      .record({ cmd: fc.jsonValue(), cmd1: fc.jsonValue() }, { requiredKeys: [] })
      .map((value) => JSON.stringify(value)),
  );

  it('the LTE-in-use, uplink-up and acceptance-text tests never throw', () => {
    fc.assert(
      fc.property(anyReply, (reply) => {
        expect(typeof lteInUse(reply)).toBe('boolean');
        expect(typeof uplinkUp(reply)).toBe('boolean');
        expect(typeof accepted(reply)).toBe('boolean');
      }),
    );
  });

  it('the channel test and the list reading fail only with a ReplyError', () => {
    fc.assert(
      fc.property(anyReply, (reply) => {
        for (const read of [channelOutOfRange, readAccessPoints]) {
          try {
            read(reply);
          } catch (error) {
            expect(error).toBeInstanceOf(ReplyError);
          }
        }
      }),
    );
  });
});

describe('rejections of the transports', () => {
  it.each([
    ['the shell relay', 'execute_ssh_command', lteOnRover],
    ['the direct exchange', 'socket_send_message', lteOnBase],
  ])('%s passes the rejection text on unchanged', async (_name, command, send) => {
    installFakeHost({
      [command]: () => {
        throw 'SSH session not initialized';
      },
    });
    await expect(send()).rejects.toBe('SSH session not initialized');
  });

  it('an empty relayed reply (router unreachable from the rover) is an answer, judged "not in use"', async () => {
    installFakeHost({ execute_ssh_command: () => '' });
    await expect(lteOnRover()).resolves.toBe(false);
  });
});
