// Automatic pushes wait while a pull or import is being asked: one running then would replace the
// folder's copy of this computer's library, the very copy the question may be about. The back end
// lets a hold lapse after ten minutes, so it is renewed while the question stays open and a page
// that goes away stops holding soon after.

import { syncHoldAutoPush } from '../../api/commands';

export const HOLD_RENEW_MS = 2 * 60 * 1000;

/**
 * Holds automatic pushes from now until the returned function is called (once is enough; later
 * calls do nothing). Resolves once the back end holds them, or has failed to.
 */
export async function holdAutoPush(): Promise<() => void> {
  const renew = setInterval(() => void syncHoldAutoPush(true).catch(() => {}), HOLD_RENEW_MS);
  let held = true;
  const release = () => {
    if (!held) return;
    held = false;
    clearInterval(renew);
    void syncHoldAutoPush(false).catch(() => {});
  };
  // Without the hold the question is still worth asking.
  await syncHoldAutoPush(true).catch(() => {});
  return release;
}
