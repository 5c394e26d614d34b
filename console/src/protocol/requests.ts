// The requests the console sends to a network router's control port, and no others.
//
// Relayed requests (rover) go through the rover's shell as fixed texts, written exactly as the
// router's documentation has them, blanks included. Direct requests (base station) are objects
// serialised as compact JSON; their member order is part of the format (JSON.stringify keeps
// the order of non-numeric keys as written here).

/** A JSON value as the router sends and receives it. */
export type JsonValue = string | number | boolean | null | JsonValue[] | { [member: string]: JsonValue };

/** Fixed request texts for the shell relay. None may contain a single quote. */
export const relayRequests = Object.freeze({
  lteOnRover: '{"cmd1":{"com":"ifname@lte","ab":"status","op":"=","v":"enable"}}',
  networkStatusRover: '{"cmd1":{"com":"network@frame","op":"status"}}',
  channelRead: '{ "cmd1": { "com":"wifi@n"}}',
});

export const LOWEST_CHANNEL = 1;
export const HIGHEST_CHANNEL = 11;

/** The channel set text; the blank after `"channel",` and the one before `}}` belong to it. */
export function channelSetText(channel: number): string {
  if (!Number.isInteger(channel) || channel < LOWEST_CHANNEL || channel > HIGHEST_CHANNEL) {
    throw new RangeError(`channel must be a whole number from ${LOWEST_CHANNEL} to ${HIGHEST_CHANNEL}, got ${channel}`);
  }
  return `{"cmd1":{"com":"wifi@n","ab":"channel", "op":"=","v":"${channel}" }}`;
}

/** Parameters of the Wi-Fi join request, in the order they are written. */
export interface JoinParameters {
  peer: string;
  wpa_key: string;
  wpa_encrypt?: JsonValue;
  secure?: JsonValue;
}

/** A request object for the direct exchange. */
export type DirectRequest = { readonly [wrapper in 'cmd' | 'cmd1']?: { readonly [member: string]: unknown } };

function deepFreeze<T>(value: T): T {
  if (value !== null && typeof value === 'object') {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

/**
 * Fixed request objects for the direct exchange. The base station's 4G requests put `op`
 * before `ab` (the rover's do the opposite), and the network status request uses `cmd1`
 * although its neighbours use `cmd`: the router expects exactly these forms.
 */
export const directRequests = deepFreeze({
  lteOnBase: { cmd: { com: 'ifname@lte', op: '=', ab: 'status', v: 'enable' } },
  lteOffBase: { cmd: { com: 'ifname@lte', op: '=', ab: 'status', v: 'disable' } },
  networkStatusBase: { cmd1: { com: 'network@frame', op: 'status' } },
  accessPointList: { cmd: { com: 'ifname@wisp', op: 'aplist' } },
  uplinkStatus: { cmd: { com: 'ifname@wisp', op: 'status' } },
}) satisfies Record<string, DirectRequest>;

export function joinRequest(parameters: JoinParameters): DirectRequest {
  return { cmd: { com: 'ifname@wisp', op: '|', v: orderedJoinParameters(parameters) } };
}

// Rebuilt member by member so the text keeps peer, wpa_key, wpa_encrypt, secure in that order
// however the caller built its object, and a member the caller left out stays out.
function orderedJoinParameters(parameters: JoinParameters): JoinParameters {
  const ordered: JoinParameters = { peer: parameters.peer, wpa_key: parameters.wpa_key };
  if (parameters.wpa_encrypt !== undefined) ordered.wpa_encrypt = parameters.wpa_encrypt;
  if (parameters.secure !== undefined) ordered.secure = parameters.secure;
  return ordered;
}

/**
 * The security values remembered from the access point the user picked. A member the
 * picked record lacks is absent here and so absent from the join request.
 */
export interface RememberedSecurity {
  wpa_encrypt?: JsonValue;
  secure?: JsonValue;
}

/** Before any access point is picked, both values are sent as empty strings. */
export const NOTHING_PICKED: RememberedSecurity = Object.freeze({ wpa_encrypt: '', secure: '' });

/** Copies `wpa_encrypt` and `secure` from an access point record, unchanged in type. */
export function rememberSecurity(record: Readonly<Record<string, unknown>>): RememberedSecurity {
  const remembered: RememberedSecurity = {};
  if (Object.hasOwn(record, 'wpa_encrypt')) remembered.wpa_encrypt = record.wpa_encrypt as JsonValue;
  if (Object.hasOwn(record, 'secure')) remembered.secure = record.secure as JsonValue;
  return remembered;
}

/** The join parameters from the name field, the password field and the remembered values. */
export function joinParameters(name: string, password: string, remembered: RememberedSecurity): JoinParameters {
  return orderedJoinParameters({ peer: name, wpa_key: password, ...remembered });
}
