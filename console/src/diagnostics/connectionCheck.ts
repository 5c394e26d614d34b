// The connection check, asked for with what the pages themselves use: the devices' addresses,
// the base station's network status request as the direct exchange sends it, and the rover's
// shell command that relays the same request. The host sends nothing else to the devices.
import { devicesOnThisComputer, rover, router } from '../devices';
import { invoke, type CheckStep, type CommandArgs } from '../native/client';
import { directRequests, directText, relayCommand, relayRequests } from '../protocol';

export function connectionCheckArgs(): CommandArgs<'check_connection'> {
  return {
    rover_ip: rover.host,
    rover_port: rover.port,
    router_ip: router.host,
    router_port: router.port,
    router_request: directText(directRequests.networkStatusBase),
    relay_command: relayCommand(relayRequests.networkStatusRover, router),
    on_this_computer: devicesOnThisComputer,
  };
}

/** Runs the check (up to about 20 s); resolves with its steps in order. */
export async function checkConnection(): Promise<CheckStep[]> {
  const answer = (await invoke('check_connection', connectionCheckArgs())) as unknown;
  const steps = (answer as { steps?: unknown } | null)?.steps;
  const fits = (step: Partial<Record<keyof CheckStep, unknown>>) =>
    ['name', 'title', 'verdict', 'text'].every((key) => typeof step?.[key as keyof CheckStep] === 'string');
  if (!Array.isArray(steps) || !steps.every(fits)) {
    throw new TypeError(
      `expected {steps: [{name, title, verdict, text}]} from check_connection, got ${JSON.stringify(answer)}`,
    );
  }
  return steps as CheckStep[];
}
