import { afterEach, describe, expect, it } from 'vitest';
import { router } from '../src/devices';
import {
  accessPointList,
  joinParameters,
  joinUplink,
  lteOffBase,
  lteOnBase,
  lteOnRover,
  networkStatusBase,
  networkStatusRover,
  NOTHING_PICKED,
  readChannel,
  rememberSecurity,
  setChannel,
  shellRelay,
  uplinkStatus,
  type JoinParameters,
} from '../src/protocol';
import { installFakeHost, removeFakeHost, type FakeHost } from './fakeHost';
import { DEMO_ROUTER } from './fixtures/demoEndpoints';

afterEach(removeFakeHost);

// Every request answered with a reply that every reply test can read.
function answeringHost(): FakeHost {
  return installFakeHost({
    execute_ssh_command: () => '{"cmd":{}}',
    socket_send_message: () => '{"cmd":{}}',
  });
}

const relayed = (text: string) => ({
  command: 'execute_ssh_command',
  args: { command: `echo '${text}' | nc ${DEMO_ROUTER.host} ${DEMO_ROUTER.port}` },
});
const direct = (text: string) => ({
  command: 'socket_send_message',
  args: { ip: DEMO_ROUTER.host, port: DEMO_ROUTER.port, message: text },
});

describe('the request catalogue on the wire', () => {
  it('talks to the loopback router of the test profile', () => {
    expect(router).toEqual(DEMO_ROUTER);
  });

  it.each([
    ['4G on (rover)', lteOnRover, relayed('{"cmd1":{"com":"ifname@lte","ab":"status","op":"=","v":"enable"}}')],
    ['network status (rover)', networkStatusRover, relayed('{"cmd1":{"com":"network@frame","op":"status"}}')],
    ['channel set 7', () => setChannel(7), relayed('{"cmd1":{"com":"wifi@n","ab":"channel", "op":"=","v":"7" }}')],
    ['channel read', readChannel, relayed('{ "cmd1": { "com":"wifi@n"}}')],
    ['4G on (base)', lteOnBase, direct('{"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"enable"}}')],
    ['4G off (base)', lteOffBase, direct('{"cmd":{"com":"ifname@lte","op":"=","ab":"status","v":"disable"}}')],
    ['network status (base)', networkStatusBase, direct('{"cmd1":{"com":"network@frame","op":"status"}}')],
    ['access point list', accessPointList, direct('{"cmd":{"com":"ifname@wisp","op":"aplist"}}')],
    [
      'Wi-Fi join',
      () => joinUplink({ peer: 'Yard', wpa_key: 'secret', wpa_encrypt: 'aes', secure: 'psk2' }),
      direct(
        '{"cmd":{"com":"ifname@wisp","op":"|","v":{"peer":"Yard","wpa_key":"secret","wpa_encrypt":"aes","secure":"psk2"}}}',
      ),
    ],
    ['uplink status', uplinkStatus, direct('{"cmd":{"com":"ifname@wisp","op":"status"}}')],
  ] as const)('%s', async (_name, send, expected) => {
    const host = answeringHost();
    await send();
    expect(host.calls).toEqual([expected]);
  });

  it.each([1, 11])('channel %i is a valid channel', async (channel) => {
    const host = answeringHost();
    await setChannel(channel);
    expect(host.calls[0]?.args.command).toContain(`"v":"${channel}" }}`);
  });

  it.each([0, 12, 6.5, Number.NaN, -1])('channel %s is refused before anything is sent', async (channel) => {
    const host = answeringHost();
    await expect(setChannel(channel)).rejects.toBeInstanceOf(RangeError);
    expect(host.calls).toEqual([]);
  });

  it('never relays a text holding a single quote: it would end the shell word early', async () => {
    const host = answeringHost();
    await expect(shellRelay(`{"cmd1":"it's"}`)).rejects.toThrow(/single quote/);
    expect(host.calls).toEqual([]);
  });
});

describe('join parameters', () => {
  const sent = async (parameters: JoinParameters): Promise<string> => {
    const host = answeringHost();
    await joinUplink(parameters);
    const message = host.calls[0]?.args.message;
    if (typeof message !== 'string') throw new Error('no message sent');
    return message.slice('{"cmd":{"com":"ifname@wisp","op":"|","v":'.length, -2);
  };

  it.each([
    [
      'nothing picked yet: both sent as empty strings',
      NOTHING_PICKED,
      '{"peer":"Yard","wpa_key":"pw","wpa_encrypt":"","secure":""}',
    ],
    [
      'a record without `secure`: the member is left out',
      rememberSecurity({ ssid: 'Yard', wpa_encrypt: 'aes' }),
      '{"peer":"Yard","wpa_key":"pw","wpa_encrypt":"aes"}',
    ],
    ['a record with neither', rememberSecurity({ ssid: 'Yard' }), '{"peer":"Yard","wpa_key":"pw"}'],
    [
      'values keep their JSON types',
      rememberSecurity({ ssid: 'Yard', wpa_encrypt: 3, secure: true }),
      '{"peer":"Yard","wpa_key":"pw","wpa_encrypt":3,"secure":true}',
    ],
    [
      'null and objects are copied as they are',
      rememberSecurity({ secure: null, wpa_encrypt: { mode: ['ccmp'] } }),
      '{"peer":"Yard","wpa_key":"pw","wpa_encrypt":{"mode":["ccmp"]},"secure":null}',
    ],
    [
      'the record member order does not change the text order',
      rememberSecurity({ secure: 'psk2', ssid: 'x', wpa_encrypt: 'aes', channel: 6 }),
      '{"peer":"Yard","wpa_key":"pw","wpa_encrypt":"aes","secure":"psk2"}',
    ],
  ])('%s', async (_name, remembered, expected) => {
    expect(await sent(joinParameters('Yard', 'pw', remembered))).toBe(expected);
  });

  it('puts the members in order however the caller built the object', async () => {
    const shuffled = { secure: 's', wpa_encrypt: 'w', wpa_key: 'k', peer: 'p' };
    expect(await sent(shuffled)).toBe('{"peer":"p","wpa_key":"k","wpa_encrypt":"w","secure":"s"}');
  });

  it('escapes double quotes and backslashes in the name and password', async () => {
    const text = await sent(joinParameters('my "home" \\ net', 'pa\\ss"word', NOTHING_PICKED));
    expect(text).toBe(String.raw`{"peer":"my \"home\" \\ net","wpa_key":"pa\\ss\"word","wpa_encrypt":"","secure":""}`);
    expect(JSON.parse(text)).toMatchObject({ peer: 'my "home" \\ net', wpa_key: 'pa\\ss"word' });
  });

  it('writes characters outside ASCII as themselves, not as \\u escapes', async () => {
    const name = 'Café 网络 📶';
    const text = await sent(joinParameters(name, 'ключ', NOTHING_PICKED));
    expect(text).toContain('"peer":"Café 网络 📶"');
    expect(text).toContain('"wpa_key":"ключ"');
    expect(text).not.toMatch(/\\u[0-9a-f]{4}/i);
  });
});
