// The laptop's own Wi-Fi scan, as the frame and the rover's Wi-Fi page ask for it.
import { invoke, type WifiNetwork } from '../native/client';

/** The networks the laptop sees. Rejects when the host answers with anything but a list. */
export async function scanWifiNetworks(): Promise<WifiNetwork[]> {
  const found = await invoke('get_wifi_networks');
  if (!Array.isArray(found)) throw new TypeError(`expected a list of networks, got ${typeof found}`);
  return found;
}
