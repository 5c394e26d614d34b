// The console's typed client of the native host, its only way there. The host injects the
// entry point (entryPoint.js beside this file) as `window.__KELTI_NATIVE__` before any of our
// scripts run; tests put a fake with the same functions there. docs/bridge.md is the
// contract between the two sides.

/** One Wi-Fi access point seen by the laptop's own scan. */
export interface WifiNetwork {
  ssid: string;
  mac: string;
  channel: string;
  signal_level: string;
  security: string;
}

/** One step of the connection check, in the order the host ran them. */
export interface CheckStep {
  /** Which step: 'wifi', 'rover_reach', 'rover_ssh', 'rover_session' or 'router'. */
  name: string;
  /** What the step looks at, for the view. */
  title: string;
  verdict: 'ok' | 'warning' | 'failed' | 'skipped';
  /** What it found and what to do next, in plain sentences. */
  text: string;
}

/** One line of the host's diagnostic log. */
export interface DiagnosticLine {
  /** From 1, one more for each line the host logs. */
  seq: number;
  /** Local time, "YYYY-MM-DD HH:MM:SS.mmm". */
  time: string;
  level: 'error' | 'warning' | 'info';
  /** Who wrote it: "page", "window", "program", "ssh", "router", "wifi" or "check". */
  source: string;
  text: string;
}

type NoArgs = Record<string, never>;

/**
 * Where the host runs a command, and so what the page may rely on about the order of answers:
 * - 'serial': one at a time, in call order, on a lane of their own: their answers come in the
 *   order the calls were made.
 * - 'queued': the same on a second lane: in call order among themselves.
 * - 'pool': several at once on the host's worker pool: answers come in any order.
 * Nothing orders the answers of different lanes against one another.
 */
export type Lane = 'serial' | 'queued' | 'pool';

/** The native commands: their argument objects, what they resolve with and their lane. */
export interface Commands {
  ssh_connect: {
    args: { ip: string; port: number; username: string; password: string; trust_host_key?: string };
    result: string;
    lane: 'serial';
  };
  disconnect_ssh: { args: NoArgs; result: string; lane: 'serial' };
  execute_ssh_command: { args: { command: string }; result: string; lane: 'queued' };
  socket_send_message: { args: { ip: string; port: number; message: string }; result: string; lane: 'serial' };
  get_wifi_networks: { args: NoArgs; result: WifiNetwork[]; lane: 'pool' };
  test_long_run: { args: NoArgs; result: string; lane: 'pool' };
  check_connection: {
    args: {
      rover_ip: string;
      rover_port: number;
      router_ip: string;
      router_port: number;
      router_request: string;
      relay_command: string;
      on_this_computer?: boolean;
    };
    result: { steps: CheckStep[] };
    lane: 'pool';
  };
  /** The lines after `after` (all when left out), oldest first; `last` is the newest line's seq. */
  read_diagnostic_log: { args: { after?: number }; result: { lines: DiagnosticLine[]; last: number }; lane: 'pool' };
  compose_support_file: { args: NoArgs; result: string; lane: 'pool' };
}

/**
 * How the rejections begin that the page reads rather than only logs; the host writes them and
 * docs/bridge.md lists them. Every other rejection text is the page's to log, never to parse.
 */
export const READ_REJECTIONS = Object.freeze({
  /** ssh_connect: no host key is trusted yet for this address and port; its fingerprint follows. */
  unknownHostKey: 'Unknown host key ',
  /** ssh_connect: other host keys are trusted for this address and port; the fingerprint follows. */
  changedHostKey: 'Changed host key ',
});

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandResult<C extends CommandName> = Commands[C]['result'];

/** The entry point the native host injects. Rejections carry the rejection text, a string. */
export interface NativeEntryPoint {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  confirm(message: string): Promise<boolean>;
  saveSupportFile(): Promise<string | null>;
}

declare global {
  interface Window {
    __KELTI_NATIVE__?: NativeEntryPoint;
  }
}

export const MISSING_BRIDGE_TEXT = 'native bridge unavailable: window.__KELTI_NATIVE__ was not provided by the host';

// Looked up on every call rather than at import, so a host (or test) that installs the
// entry point late is still found.
function native(): NativeEntryPoint | undefined {
  return typeof window === 'undefined' ? undefined : window.__KELTI_NATIVE__;
}

// Commands without arguments may be called without an argument object.
type ArgsParameter<C extends CommandName> =
  NoArgs extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

/**
 * Runs a native command. Resolves with its result; rejects with its rejection text.
 */
export function invoke<C extends CommandName>(command: C, ...[args]: ArgsParameter<C>): Promise<CommandResult<C>> {
  const entryPoint = native();
  if (!entryPoint) return Promise.reject(MISSING_BRIDGE_TEXT);
  try {
    return entryPoint.invoke(command, args ?? {}) as Promise<CommandResult<C>>;
  } catch (error) {
    // A host that throws instead of rejecting must still look like a rejection to callers.
    return Promise.reject(error);
  }
}

/**
 * Opens the native confirm dialog ("Ok" / "Cancel"); resolves true only for "Ok".
 */
export function confirm(message: string): Promise<boolean> {
  const entryPoint = native();
  if (!entryPoint) return Promise.reject(MISSING_BRIDGE_TEXT);
  try {
    return entryPoint.confirm(message);
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Opens the host's save dialog for the support file; resolves with the path of the file
 * written, or null when the user cancelled. Rejects with why the file could not be written.
 */
export function saveSupportFile(): Promise<string | null> {
  const entryPoint = native();
  if (!entryPoint) return Promise.reject(MISSING_BRIDGE_TEXT);
  try {
    return entryPoint.saveSupportFile();
  } catch (error) {
    return Promise.reject(error);
  }
}
