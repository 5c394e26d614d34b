// Judging the router's replies. The router's replies are loosely shaped, so every test reads
// only the members it needs and treats anything else as "no"; only the channel read and the
// access point list can fail, because without their members there is nothing to act on.

import { HIGHEST_CHANNEL } from './requests';

/** An access point record from the list reply; the console reads `ssid`, `secure`, `wpa_encrypt`. */
export type AccessPointRecord = Readonly<Record<string, unknown>>;

export type ReplyFailure =
  /** The reply is not JSON. */
  | 'not-json'
  /** A channel reply without a `cmd1` object. */
  | 'no-channel-state'
  /** A list reply whose `cmd` member is missing or holds no list. */
  | 'no-list';

/** A reply that the asking operation cannot use. */
export class ReplyError extends Error {
  constructor(
    readonly failure: ReplyFailure,
    readonly reply: string,
  ) {
    super(`unusable router reply (${failure}): ${JSON.stringify(reply.slice(0, 200))}`);
    this.name = 'ReplyError';
  }
}

const NOT_JSON = Symbol('not JSON');

function parse(reply: string): unknown {
  try {
    return JSON.parse(reply);
  } catch {
    return NOT_JSON;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Own members only: a reply holding "constructor" or "__proto__" must not reach the prototype.
function member(value: unknown, name: string): unknown {
  return isObject(value) && Object.hasOwn(value, name) ? value[name] : undefined;
}

/** True when the reply reports the LTE link valid and in use. Reads the `cmd1` form, always. */
export function lteInUse(reply: string): boolean {
  const lte = member(member(parse(reply), 'cmd1'), 'ifname@lte');
  return member(lte, 'status') === 'valid' && member(lte, 'inuse') === 'enable';
}

/** True when the reply reports the Wi-Fi uplink up. */
export function uplinkUp(reply: string): boolean {
  return member(member(parse(reply), 'cmd'), 'status') === 'up';
}

/** True when the router's answer to a channel change reads as accepted. No parsing. */
export function accepted(reply: string): boolean {
  return reply.includes('successfully') || reply.includes('true');
}

const DECIMAL = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)\s*$/;

/**
 * True when the channel reply reports a channel above 11, one the hotspot cannot be on for the
 * phones (a 5 GHz channel, say). A channel from 1 to 11 is where it should be: moving it would
 * drop every client, the laptop included. A channel given as a decimal string counts as its
 * number; a missing or non-numeric channel, or one below 1, gives no reason to move.
 * Throws ReplyError when the reply is not JSON or carries no `cmd1` object.
 */
export function channelOutOfRange(reply: string): boolean {
  const parsed = parse(reply);
  if (parsed === NOT_JSON) throw new ReplyError('not-json', reply);
  const state = member(parsed, 'cmd1');
  if (state === undefined || state === null) throw new ReplyError('no-channel-state', reply);
  const channel = member(state, 'channel');
  if (typeof channel === 'number') return channel > HIGHEST_CHANNEL;
  if (typeof channel === 'string' && DECIMAL.test(channel)) return Number(channel) > HIGHEST_CHANNEL;
  return false;
}

/**
 * The access point records of a list reply, in list order. The list is the `cmd` member: an
 * object whose member values are the records, or an array of them. Members named by whole
 * numbers come first in ascending order, then the rest as received; this is the order in which
 * the language itself enumerates a parsed object's members. Entries that are not objects carry
 * no record and are skipped.
 * Throws ReplyError 'not-json' (callers keep their old list) or 'no-list' (callers empty it).
 */
export function readAccessPoints(reply: string): AccessPointRecord[] {
  const parsed = parse(reply);
  if (parsed === NOT_JSON) throw new ReplyError('not-json', reply);
  const list = member(parsed, 'cmd');
  if (list === null || typeof list !== 'object') throw new ReplyError('no-list', reply);
  const entries: unknown[] = Array.isArray(list) ? list : Object.values(list);
  return entries.filter(isObject);
}
