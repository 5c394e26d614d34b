// The rover's Wi-Fi join, as one shell command line. It joins first and only then moves the
// default route, so a join that fails (wrong password, network gone) leaves the rover's routes
// as they were instead of cutting its uplink. Each step runs only when the one before it
// succeeded, and the last one prints the rover's default route through wlan0, so the page's
// "default" verdict reflects the route the rover now has.
import { shellWord } from './shellWord';

/** The interface the rover joins networks with, and the metric that makes its route win. */
const WIFI_INTERFACE = 'wlan0';
const ROUTE_METRIC = 49;

export function connectCommand(name: string, password: string): string {
  const ssid = shellWord(name);
  return [
    `sudo nmcli dev wifi connect ${ssid} password ${shellWord(password)} ifname ${WIFI_INTERFACE}`,
    // The gateway the join gave wlan0; an empty one stops the line here.
    `gw=$(ip route show dev ${WIFI_INTERFACE} | awk '$1 == "default" { print $3; exit }')`,
    `[ -n "$gw" ]`,
    // Every other default route goes, so ours is the only one; a deletion that fails stops the line.
    `( while ip route | grep -q '^default'; do sudo ip route del default || exit 1; done )`,
    `sudo ip route add default via "$gw" dev ${WIFI_INTERFACE} metric ${ROUTE_METRIC}`,
    // NetworkManager names the profile after the network; keep the preference there too.
    `sudo nmcli connection modify ${ssid} ipv4.route-metric ${ROUTE_METRIC}`,
    `ip route show default dev ${WIFI_INTERFACE}`,
  ].join(' && ');
}
