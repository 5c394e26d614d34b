import { HIGHEST_CHANNEL, LOWEST_CHANNEL } from '../../protocol';

/** A channel from 1 to 11, uniformly; it may repeat the one in use. */
export function drawChannel(random: () => number = Math.random): number {
  return Math.floor(random() * (HIGHEST_CHANNEL - LOWEST_CHANNEL + 1)) + LOWEST_CHANNEL;
}
