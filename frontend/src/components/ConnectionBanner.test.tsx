import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTransport } from '../bridge';
import { FakeShell } from '../test/fakeShell';
import { ConnectionBanner, LOST_TEXTS, PROBE_INTERVAL_MS } from './ConnectionBanner';

describe('connection banner', () => {
  let shell: FakeShell;
  beforeEach(() => {
    vi.useFakeTimers();
    shell = new FakeShell();
    useTransport(shell);
  });
  afterEach(() => vi.useRealTimers());

  const round = () => act(async () => void (await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS)));

  it.each([
    // What the server answers, probe after probe, and what the page then shows or does.
    [['unreachable', 'unreachable', 'ok'], 'stopped', true],
    [['expired'], 'expired', false],
  ] as const)('probes %j: shows the %s text, reloads: %s', async (answers, shown, reloads) => {
    const probe = vi.fn();
    for (const a of answers) probe.mockResolvedValueOnce(a);
    const reload = vi.fn();
    render(<ConnectionBanner probe={probe} reload={reload} secretKept={() => true} />);
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => shell.close('gone'));
    expect(screen.getByRole('alert').textContent).toContain(LOST_TEXTS.retrying);
    for (let i = 0; i < answers.length; i++) {
      await round();
      if (answers[i] !== 'ok') expect(screen.getByRole('alert').textContent).toContain(LOST_TEXTS[shown]);
    }
    expect(reload).toHaveBeenCalledTimes(reloads ? 1 : 0);
    // An expired session is not asked again.
    await round();
    expect(probe).toHaveBeenCalledTimes(answers.length);
  });

  it('says once that a tab opened by hand needs a fresh address, and neither probes nor reloads', async () => {
    const probe = vi.fn().mockResolvedValue('ok');
    const reload = vi.fn();
    render(<ConnectionBanner probe={probe} reload={reload} secretKept={() => false} />);
    act(() => shell.close('gone'));
    expect(screen.getByRole('alert').textContent).toContain(LOST_TEXTS.unopened);
    await round();
    await round();
    expect(probe).not.toHaveBeenCalled();
    expect(reload).not.toHaveBeenCalled();
  });
});
