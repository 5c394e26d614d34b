// The two roads to a router's control port. Neither keeps state: one request, one reply.
import { router } from '../devices';
import { invoke } from '../native/client';
import type { DirectRequest } from './requests';

/** The endpoint `nc` on the rover carries a relayed request to. */
export interface RelayTarget {
  readonly host: string;
  readonly port: number;
}

/**
 * The rover's shell command that pipes a router request into `nc`, which carries it to the
 * router and prints the reply. The text is single-quoted for the rover's shell, so a quote
 * inside would end the word early: such a text is refused.
 */
export function relayCommand(requestText: string, target: RelayTarget): string {
  if (requestText.includes("'")) throw new Error('a relayed request must not contain a single quote');
  return `echo '${requestText}' | nc ${target.host} ${target.port}`;
}

/**
 * Shell relay (rover): the rover's shell pipes the request text into `nc`, which carries it to
 * the router and prints the reply. Resolves with the reply text (empty when `nc` could not
 * reach the router); rejects with the rejection text of the remote command.
 */
export async function shellRelay(requestText: string): Promise<string> {
  return invoke('execute_ssh_command', { command: relayCommand(requestText, router) });
}

/**
 * Direct exchange (base station): the laptop sends the compact JSON text itself, with no end
 * mark. Resolves with the reply text; rejects with the rejection text of the native command.
 */
export function directExchange(request: DirectRequest): Promise<string> {
  return invoke('socket_send_message', { ip: router.host, port: router.port, message: directText(request) });
}

/** The text the direct exchange sends for a request: its compact JSON, with no end mark. */
export function directText(request: DirectRequest): string {
  return JSON.stringify(request);
}
