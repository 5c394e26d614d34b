// The 4G link as the rover's and the base station's 4G pages show it. The state starts at
// "Turned Off" whatever the link really does, and moves only by the verdict of a reply.
import { NO_EFFECT, PageActions } from '../../ui';

export const OPEN_4G = 'Open 4G';
export const CLOSE_4G = 'Close 4G';
export const CHECK_4G = 'Check 4G';
export type FourGAction = typeof OPEN_4G | typeof CLOSE_4G | typeof CHECK_4G;

export const TURNED_ON = 'Turned On';
export const TURNED_OFF = 'Turned Off';

export class FourGLink extends PageActions {
  inUse = $state(false);

  get stateText(): string {
    return this.inUse ? TURNED_ON : TURNED_OFF;
  }

  get badgeColour(): 'success' | 'bw' {
    return this.inUse ? 'success' : 'bw';
  }

  /**
   * Sends one request that resolves whether 4G is in use. Its toasts are named after the
   * action: "Open 4G successfully.", "Check 4G failed." and so on. Opening that leaves the
   * link unused, or closing that leaves it in use, gets the failure toast; a check only reads.
   */
  send(action: FourGAction, request: () => Promise<boolean>): Promise<void> {
    return this.run(request, { success: `${action} successfully.`, failure: `${action} failed.` }, (inUse) => {
      this.inUse = inUse;
      if ((action === OPEN_4G && !inUse) || (action === CLOSE_4G && inUse)) return NO_EFFECT;
    });
  }
}
