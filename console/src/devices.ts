// The devices the console talks to. These are fixed when the console is built: the
// production build always has the real addresses below; another build profile (Vite mode,
// e.g. `--mode loopback` with .env.loopback) may replace them so that a demo or test build
// reaches stand-ins on this machine. Nothing at run time switches between the two.

export interface SshEndpoint {
  readonly host: string;
  readonly port: number;
  readonly username: string;
}

export interface TcpEndpoint {
  readonly host: string;
  readonly port: number;
}

const profileMayOverride = import.meta.env.MODE !== 'production';

function setting(value: string | undefined, fallback: string): string {
  return profileMayOverride && value ? value : fallback;
}

function portSetting(value: string | undefined, fallback: number): number {
  if (!profileMayOverride || !value) return fallback;
  const port = Number(value);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    throw new Error(`invalid port in build profile: ${value}`);
  }
  return port;
}

/**
 * Whether the devices are stand-ins on this computer: a build profile that moved their addresses
 * (the demo's loopback profile). The laptop's own Wi-Fi then has no part in reaching them.
 */
export const devicesOnThisComputer: boolean =
  profileMayOverride && [import.meta.env.VITE_ROVER_HOST, import.meta.env.VITE_ROUTER_HOST].some(Boolean);

/** The rover's on-board computer, reached over SSH. */
export const rover: SshEndpoint = Object.freeze({
  host: setting(import.meta.env.VITE_ROVER_HOST, '192.168.8.8'),
  port: portSetting(import.meta.env.VITE_ROVER_PORT, 22),
  username: 'firefly',
});

/**
 * The network router's control port. The rover's router and the base station's share this
 * address, each on its own network; the shell relay reaches it from the rover's shell.
 */
export const router: TcpEndpoint = Object.freeze({
  host: setting(import.meta.env.VITE_ROUTER_HOST, '192.168.8.1'),
  port: portSetting(import.meta.env.VITE_ROUTER_PORT, 22220),
});
