// What pages use to talk to a router. Each operation sends one request of the catalogue and
// judges the reply with that request's test. A rejection carries either the native command's
// rejection text (a string) or a ReplyError for a reply the operation cannot use.
import { accepted, lteInUse, readAccessPoints, uplinkUp, type AccessPointRecord } from './replies';
import { channelSetText, directRequests, joinRequest, relayRequests, type JoinParameters } from './requests';
import { directExchange, shellRelay } from './transport';

export * from './replies';
export * from './requests';
export { directExchange, directText, relayCommand, shellRelay } from './transport';

// Rover, through the rover's shell (needs the SSH session of the status page).

/** Switches the rover's 4G on; resolves whether the link is in use. */
export async function lteOnRover(): Promise<boolean> {
  return lteInUse(await shellRelay(relayRequests.lteOnRover));
}

/** Asks the rover's router for its network state; resolves whether 4G is in use. */
export async function networkStatusRover(): Promise<boolean> {
  return lteInUse(await shellRelay(relayRequests.networkStatusRover));
}

/** Moves the rover's hotspot to `channel` (1 to 11); resolves whether the router accepted. */
export async function setChannel(channel: number): Promise<boolean> {
  return accepted(await shellRelay(channelSetText(channel)));
}

/**
 * Reads the rover's hotspot channel; resolves with the raw reply. Judge it with
 * `channelOutOfRange(reply)`, which throws a ReplyError for a reply without channel state.
 * The raw reply is handed back because a read that only confirms a change is not judged.
 */
export function readChannel(): Promise<string> {
  return shellRelay(relayRequests.channelRead);
}

// Base station, straight from the laptop.

/** Switches the base station's 4G on; resolves whether the link is in use. */
export async function lteOnBase(): Promise<boolean> {
  return lteInUse(await directExchange(directRequests.lteOnBase));
}

/** Switches the base station's 4G off; resolves whether the link is (still) in use. */
export async function lteOffBase(): Promise<boolean> {
  return lteInUse(await directExchange(directRequests.lteOffBase));
}

/** Asks the base station's router for its network state; resolves whether 4G is in use. */
export async function networkStatusBase(): Promise<boolean> {
  return lteInUse(await directExchange(directRequests.networkStatusBase));
}

/**
 * Lists the access points the base station sees. Rejects with a ReplyError whose `failure` is
 * 'not-json' (keep the old list) or 'no-list' (empty it), or with the exchange's rejection text.
 */
export async function accessPointList(): Promise<AccessPointRecord[]> {
  return readAccessPoints(await directExchange(directRequests.accessPointList));
}

/** Makes the base station join a Wi-Fi network; resolves whether the uplink is up. */
export async function joinUplink(parameters: JoinParameters): Promise<boolean> {
  return uplinkUp(await directExchange(joinRequest(parameters)));
}

/** Asks whether the base station's Wi-Fi uplink is up. */
export async function uplinkStatus(): Promise<boolean> {
  return uplinkUp(await directExchange(directRequests.uplinkStatus));
}
