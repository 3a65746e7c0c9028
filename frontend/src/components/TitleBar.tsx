import type { MouseEvent } from 'react';
import { Button, Tooltip, theme } from 'antd';
import { ArrowLeft, ArrowRight, ListIndentDecrease, ListIndentIncrease, Pin, Search, Settings } from 'lucide-react';
import { useNavigate } from 'react-router';
import { startDraggingWindow, type Update } from '../api/shell';
import { inBrowserTab } from '../bridge';
import { useUiStore } from '../stores/uiStore';
import { ThemeMenu } from './ThemeMenu';
import { TitleBarControls, toggleMaximize, useMaximized } from './TitleBarControls';
import { UpdateBadge } from './UpdateBadge';

export interface TitleBarProps {
  update: Update | null;
  onOpenUpdate(): void;
  onOpenPalette(): void;
}

/** The header the frame draws in place of the system's title bar. */
export function TitleBar({ update, onOpenUpdate, onOpenPalette }: TitleBarProps) {
  const navigate = useNavigate();
  const { token } = theme.useToken();
  const collapsed = useUiStore((s) => s.sidebarCollapsed);
  const toggleSidebar = useUiStore((s) => s.toggleSidebar);
  const onTop = useUiStore((s) => s.alwaysOnTop);
  const [maximized, refreshMaximized] = useMaximized();

  // Only the primary button alone: a double click maximises or restores, any other press drags.
  const onStripMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || e.buttons !== 1) return;
    if (e.detail === 2) toggleMaximize(refreshMaximized);
    else startDraggingWindow().catch(() => {});
  };

  return (
    <>
      <div className="flex items-center" style={{ gap: 4, paddingLeft: 16 }}>
        <Button
          type="text"
          aria-label={collapsed ? '展开侧边栏' : '收起侧边栏'}
          icon={collapsed ? <ListIndentIncrease size={16} /> : <ListIndentDecrease size={16} />}
          onClick={toggleSidebar}
        />
        <Tooltip title="后退 (Alt+←)">
          <Button type="text" aria-label="后退" icon={<ArrowLeft size={16} />} onClick={() => navigate(-1)} />
        </Tooltip>
        <Tooltip title="前进 (Alt+→)">
          <Button type="text" aria-label="前进" icon={<ArrowRight size={16} />} onClick={() => navigate(1)} />
        </Tooltip>
      </div>
      <div className="title-drag-strip" data-drag-strip="" onMouseDown={onStripMouseDown} />
      <div className="flex items-center">
        <UpdateBadge update={update} onClick={onOpenUpdate} />
        <Tooltip title="搜索 (Ctrl+K)">
          <Button type="text" aria-label="搜索" icon={<Search size={16} />} onClick={onOpenPalette} />
        </Tooltip>
        <ThemeMenu />
        <Button type="text" title="设置" aria-label="设置" icon={<Settings size={16} />} onClick={() => navigate('/settings')} />
        <Tooltip title={onTop ? '取消置顶' : '窗口置顶'}>
          <Button
            type="text"
            aria-label={onTop ? '取消置顶' : '窗口置顶'}
            aria-pressed={onTop}
            icon={
              onTop ? (
                <Pin size={16} fill={token.colorPrimary} color={token.colorPrimary} />
              ) : (
                <Pin size={16} />
              )
            }
            onClick={() => void useUiStore.getState().setAlwaysOnTop(!onTop)}
          />
        </Tooltip>
        {/* A browser tab has no window of ours to minimise, maximise or close. */}
        {!inBrowserTab() && (
          <TitleBarControls maximized={maximized} onToggleMaximize={() => toggleMaximize(refreshMaximized)} />
        )}
      </div>
    </>
  );
}
