import { useEffect, useRef, useState } from 'react';
import { Alert } from 'antd';
import { bridge, hasSessionSecret, inBrowserTab } from '../bridge';

type Lost = 'retrying' | 'stopped' | 'expired' | 'unopened';

export const LOST_TEXTS: Record<Lost, string> = {
  retrying: '与后端的连接已断开，正在尝试重新连接…',
  stopped:
    '与后端的连接已断开：后端没有响应，可能已停止。后端恢复时本页会自动重新连接；若已重新启动 lorewell --serve（从源码运行时是 make run ARGS=--serve），请打开它新打印的地址（每次启动的地址都不同）。',
  expired: '与后端的连接已断开，此会话无法恢复。请重新运行 lorewell --serve（从源码运行时是 make run ARGS=--serve），并打开它新打印的地址。',
  unopened:
    '这个标签页不是从启动地址打开的，无法连接后端。请再运行一次 lorewell --serve（从源码运行时是 make run ARGS=--serve），并在浏览器中打开它新打印的地址。',
};

/** Whether the back end that served this page still knows its session. */
export async function probeSession(): Promise<'ok' | 'expired' | 'unreachable'> {
  try {
    const res = await fetch('/', { cache: 'no-store', credentials: 'same-origin', redirect: 'manual' });
    if (res.ok) return 'ok';
    return res.status === 403 ? 'expired' : 'unreachable';
  } catch {
    return 'unreachable';
  }
}

export const PROBE_INTERVAL_MS = 2000;

/**
 * A banner over the page once the link to the back end is gone. In a browser tab it asks the
 * server every few seconds: a session it still knows loads the page again (a new link); a
 * session it refuses cannot come back, and the banner says to open a fresh address. A tab that
 * was not opened from an address has no secret and can never connect: it says so once.
 */
export function ConnectionBanner({
  probe = probeSession,
  reload = () => window.location.reload(),
  secretKept = () => hasSessionSecret(),
}: {
  probe?: typeof probeSession;
  reload?: () => void;
  secretKept?: () => boolean;
}) {
  const [lost, setLost] = useState<Lost | null>(null);
  // Each failed probe starts another round.
  const [round, setRound] = useState(0);

  // Asked once, when the link goes: the subscription must not be renewed on every drawing.
  const secretKeptNow = useRef(secretKept);
  secretKeptNow.current = secretKept;
  useEffect(
    () => bridge().onLost(() => setLost(inBrowserTab() && !secretKeptNow.current() ? 'unopened' : 'retrying')),
    [],
  );

  useEffect(() => {
    if (lost === null || lost === 'expired' || lost === 'unopened' || !inBrowserTab()) return;
    let stopped = false;
    const timer = setTimeout(async () => {
      const answer = await probe();
      if (stopped) return;
      if (answer === 'ok') return reload();
      if (answer === 'expired') return setLost('expired');
      setLost('stopped');
      setRound((r) => r + 1);
    }, PROBE_INTERVAL_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [lost, round, probe, reload]);

  if (lost === null) return null;
  return (
    <div style={{ position: 'fixed', top: 0, left: 0, right: 0, zIndex: 3000 }} data-connection-banner="">
      <Alert banner type="error" showIcon role="alert" message={LOST_TEXTS[lost]} />
    </div>
  );
}
