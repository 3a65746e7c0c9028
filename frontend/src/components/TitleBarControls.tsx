import { useEffect, useState, type CSSProperties } from 'react';
import { theme } from 'antd';
import { Copy, Minus, Square, X } from 'lucide-react';
import { isMaximized, minimizeWindow, onWindowResized, toggleMaximizeWindow } from '../api/shell';
import type { UnlistenFn } from '../bridge';
import { closeWindowAsking } from './unsavedWork';

type Hovered = 'min' | 'max' | 'close' | null;

/** Window calls fail quietly: outside the shell, or when the window refuses, the buttons do nothing. */
const quietly = (call: () => Promise<unknown>) => call().catch(() => {});

/** Follows the window's maximised state: read at mount and after every resize. */
export function useMaximized(): [boolean, () => void] {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let gone = false;
    let unlisten: UnlistenFn | null = null;
    const read = () =>
      isMaximized().then(
        (m) => !gone && setMaximized(m === true),
        () => {},
      );
    read();
    onWindowResized(read).then(
      (off) => (gone ? off() : (unlisten = off)),
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
  const refresh = () => {
    isMaximized().then(
      (m) => setMaximized(m === true),
      () => {},
    );
  };
  return [maximized, refresh];
}

/** Toggles maximise and reads the state back, for hosts that send no resize event for it. */
export function toggleMaximize(refresh: () => void): void {
  toggleMaximizeWindow().then(refresh, () => {});
}

export interface TitleBarControlsProps {
  /** From useMaximized, shared with the drag strip so both follow one state. */
  maximized: boolean;
  onToggleMaximize(): void;
}

/** The window's own buttons: minimise, maximise or restore, and close (which asks about unsaved text, then hides to the tray). */
export function TitleBarControls({ maximized, onToggleMaximize }: TitleBarControlsProps) {
  const { token } = theme.useToken();
  const [hovered, setHovered] = useState<Hovered>(null);

  const look = (which: Hovered): CSSProperties => {
    const over = hovered === which;
    return {
      width: 36,
      height: 32,
      border: 'none',
      borderRadius: 6,
      padding: 0,
      outline: 'none',
      cursor: 'pointer',
      display: 'inline-flex',
      alignItems: 'center',
      justifyContent: 'center',
      transition: 'all 0.15s ease',
      background: over ? (which === 'close' ? '#e81123' : token.colorFillSecondary) : 'transparent',
      color: over && which === 'close' ? '#fff' : token.colorTextSecondary,
    };
  };
  const hover = (which: Hovered) => ({
    onMouseEnter: () => setHovered(which),
    onMouseLeave: () => setHovered((h) => (h === which ? null : h)),
  });

  return (
    <div
      data-window-controls=""
      style={{ display: 'flex', gap: 2, height: 48, alignItems: 'center', paddingRight: 8, paddingLeft: 4 }}
    >
      <button type="button" title="最小化" style={look('min')} {...hover('min')} onClick={() => quietly(minimizeWindow)}>
        <Minus size={16} strokeWidth={1.5} />
      </button>
      <button
        type="button"
        title={maximized ? '还原' : '最大化'}
        style={look('max')}
        {...hover('max')}
        onClick={onToggleMaximize}
      >
        {maximized ? <Copy size={14} strokeWidth={1.5} /> : <Square size={14} strokeWidth={1.5} />}
      </button>
      <button type="button" title="关闭" style={look('close')} {...hover('close')} onClick={() => void closeWindowAsking()}>
        <X size={16} strokeWidth={1.5} />
      </button>
    </div>
  );
}
