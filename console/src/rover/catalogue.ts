// Every command line the console sends to the rover's shell, with a few sample values filled
// in by the console's own builders. The build writes it out as JSON so that the rover's
// simulator is tested against the texts the console really sends, never a copy of them.
import { channelSetText, HIGHEST_CHANNEL, LOWEST_CHANNEL, relayRequests } from '../protocol/requests';
import { relayCommand, type RelayTarget } from '../protocol/transport';
import {
  DEEP_CLEAN_COMMAND,
  FIRMWARE_VERSION_COMMAND,
  RESOURCES_COMMAND,
  ROUTE_COMMAND,
  SERIAL_NUMBER_COMMAND,
  sizeSumCommand,
  THING_NAME_COMMAND,
  unpackedBaselineCommand,
  unpackedTargetCommand,
  VERSION_LISTING_COMMAND,
} from './commands';
import { connectCommand } from './wifiJoin';

// Names and passwords as users type them, shell syntax and all.
const JOIN_SAMPLES: readonly (readonly [name: string, password: string])[] = [
  ['KeltiYard', 'yard-pass-1'],
  ["Barn 'B'", 'se;cr$t'],
  ["Barn 'B'", 'wrong'],
  ["it's", "'; touch /tmp/owned; '"],
  ['"q"', 'say "hi"'],
  ['$HOME `id` $(id)', '${PATH}$1$@'],
  ['a; reboot && b', 'x && reboot || y'],
  ['back\\slash\\', "\\'\\\\"],
  ['two\nlines', 'pass\nword\n'],
  ['-dash', '--help'],
  ['Café ☕', 'pässwörd🔑'],
  ['  padded  ', ' \t '],
  ['', ''],
];

// Target versions: listed, complete, absent, empty (the artefact folder itself), hostile.
const TARGET_SAMPLES = ['2.10.0', '2.6.4', '9.9.9', '', "2.10.0'; touch /tmp/owned; '"];

export interface RoverCommandCatalogue {
  fixed: Record<string, string>;
  wifi_join: { name: string; password: string; command: string }[];
  /** `target` null: the target version is unset. */
  size_sum: { target: string | null; command: string }[];
  unpacked_target: { target: string; command: string }[];
  relay: { request: string; command: string }[];
}

export function roverCommandCatalogue(router: RelayTarget): RoverCommandCatalogue {
  const channels = Array.from({ length: HIGHEST_CHANNEL - LOWEST_CHANNEL + 1 }, (_, index) => LOWEST_CHANNEL + index);
  const relayed = [...Object.values(relayRequests), ...channels.map(channelSetText)];
  return {
    fixed: {
      thing_name: THING_NAME_COMMAND,
      serial_number: SERIAL_NUMBER_COMMAND,
      resources: RESOURCES_COMMAND,
      deep_clean: DEEP_CLEAN_COMMAND,
      route: ROUTE_COMMAND,
      version_listing: VERSION_LISTING_COMMAND,
      firmware_version: FIRMWARE_VERSION_COMMAND,
      unpacked_baseline: unpackedBaselineCommand(),
    },
    wifi_join: JOIN_SAMPLES.map(([name, password]) => ({ name, password, command: connectCommand(name, password) })),
    size_sum: [undefined, ...TARGET_SAMPLES].map((target) => ({
      target: target ?? null,
      command: sizeSumCommand(target),
    })),
    unpacked_target: TARGET_SAMPLES.map((target) => ({ target, command: unpackedTargetCommand(target) })),
    relay: relayed.map((request) => ({ request, command: relayCommand(request, router) })),
  };
}
