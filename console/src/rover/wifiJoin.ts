// The rover's Wi-Fi join, as one shell command line. It joins first and only then moves the
// default route, so a join that fails (wrong password, network gone) leaves the rover's routes
// as they were instead of cutting its uplink. Each step runs only when the one before it
// succeeded, and the last one prints the rover's default route through wlan0, so the page's
// "default" verdict reflects the route the rover now has.
import { shellWord } from './shellWord';

/** The interface the rover joins networks with, and the metric that makes its route win. */
const WIFI_INTERFACE = 'wlan0';
const ROUTE_METRIC = 49;

const isPrefixOf = (text: string, word: string) => text !== '' && word.startsWith(text);

/**
 * Whether nmcli's own parser would not take `name` as the network's name in the join: quoting
 * protects it from the shell only. nmcli reads an argument written as "-" or "--" followed by
 * any prefix of "ask" or "show-secrets" as that option (the next word, "password", would then
 * become the name and the password an unknown parameter, printed in the error), and a first
 * argument that is a prefix of "help", with or without dashes, as a request for help.
 */
export function nmcliMisreadsName(name: string): boolean {
  const bare = name.startsWith('--') ? name.slice(2) : name.startsWith('-') ? name.slice(1) : null;
  if (bare !== null && (isPrefixOf(bare, 'ask') || isPrefixOf(bare, 'show-secrets'))) return true;
  return [name, name.replace(/^-/, ''), name.replace(/^--/, '')].some((word) => isPrefixOf(word, 'help'));
}

/** Throws, before anything is sent, for a name that nmcli cannot be given (see above). */
export function connectCommand(name: string, password: string): string {
  if (nmcliMisreadsName(name)) {
    throw new Error(`The network name "${name}" cannot be joined: nmcli would read it as an option, not a name`);
  }
  const ssid = shellWord(name);
  return [
    `sudo nmcli dev wifi connect ${ssid} password ${shellWord(password)} ifname ${WIFI_INTERFACE}`,
    // The gateway the join gave wlan0; an empty one stops the line here.
    `gw=$(ip route show dev ${WIFI_INTERFACE} | awk '$1 == "default" { print $3; exit }')`,
    `[ -n "$gw" ]`,
    // Every other default route goes, so ours is the only one; a deletion that fails stops the line.
    `( while ip route | grep -q '^default'; do sudo ip route del default || exit 1; done )`,
    `sudo ip route add default via "$gw" dev ${WIFI_INTERFACE} metric ${ROUTE_METRIC}`,
    // NetworkManager names the profile after the network; keep the preference there too. "id"
    // makes nmcli take the next word as the profile's name, whatever it is ("uuid", say).
    `sudo nmcli connection modify id ${ssid} ipv4.route-metric ${ROUTE_METRIC}`,
    `ip route show default dev ${WIFI_INTERFACE}`,
  ].join(' && ');
}
