import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTransport } from '../../bridge';
import { FakeShell } from '../../test/fakeShell';
import { HOLD_RENEW_MS, holdAutoPush } from './autoPushHold';

let shell: FakeShell;
beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell();
  useTransport(shell);
  shell.on('sync_hold_auto_push', () => null);
});
afterEach(() => vi.useRealTimers());

const holds = () => shell.calls('sync_hold_auto_push').map((c) => c.args.hold);

describe('holding automatic pushes', () => {
  it('renews the hold while the question is open and ends it once, on the answer', async () => {
    const release = await holdAutoPush();
    expect(holds()).toEqual([true]);
    await vi.advanceTimersByTimeAsync(HOLD_RENEW_MS * 2);
    expect(holds()).toEqual([true, true, true]);
    release();
    release();
    await vi.advanceTimersByTimeAsync(HOLD_RENEW_MS * 3);
    expect(holds()).toEqual([true, true, true, false]);
  });

  it('a back end that refuses the hold still lets the question be asked', async () => {
    shell.handlers.delete('sync_hold_auto_push');
    const release = await holdAutoPush();
    release();
    expect(holds()).toEqual([true, false]);
  });
});
