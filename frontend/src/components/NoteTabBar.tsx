import { memo, useCallback, useEffect, useRef } from 'react';
import { Dropdown, Tooltip, theme, type MenuProps } from 'antd';
import { ListTree, X } from 'lucide-react';
import { useLocation, useNavigate } from 'react-router';
import { FileTypeIcon } from './FileTypeIcon';
import { useTabStore, type NoteTab } from '../stores/tabStore';
import { useTabTitleRefresh } from './useTabTitleRefresh';

export const tabLabel = (tab: NoteTab) => (tab.title || '未命名') + (tab.dirty ? ' •' : '');

/**
 * Closes a tab from the bar. When its note was on screen the page follows to the new active tab,
 * or to the notes list when none is left; otherwise the page stays. Never asks, also not for a
 * tab with unsaved changes.
 */
export function closeTabFromBar(id: number, pathname: string, navigate: (to: string) => void): void {
  const onScreen = useTabStore.getState().activeId === id && pathname === `/notes/${id}`;
  const next = useTabStore.getState().closeTab(id);
  if (onScreen) navigate(next !== null ? `/notes/${next}` : '/notes');
}

// Memoised with a stable close handler: closing one of 200 tabs draws only its neighbours again.
const TabItem = memo(function TabItem({
  tab,
  active,
  last,
  only,
  onCloseId,
  navigate,
}: {
  tab: NoteTab;
  active: boolean;
  last: boolean;
  only: boolean;
  onCloseId(id: number): void;
  // From the bar: inside, the router's context would draw every tab again on each page change.
  navigate(to: string): void;
}) {
  const onClose = () => onCloseId(tab.id);
  const { closeOtherTabs, closeTabsToRight } = useTabStore.getState();
  const menu: MenuProps = {
    items: [
      { key: 'close', label: '关闭' },
      { key: 'others', label: '关闭其他', disabled: only },
      { key: 'right', label: '关闭右侧', disabled: last },
    ],
    onClick: ({ key, domEvent }) => {
      domEvent.stopPropagation();
      if (key === 'close') onClose();
      else if (key === 'others') closeOtherTabs(tab.id);
      else closeTabsToRight(tab.id);
    },
  };
  return (
    <Dropdown menu={menu} trigger={['contextMenu']}>
      <div
        className={active ? 'note-tab note-tab-active' : 'note-tab'}
        data-tab-id={tab.id}
        role="tab"
        aria-selected={active}
        title={tab.title || '未命名'}
        onClick={() => navigate(`/notes/${tab.id}`)}
        onMouseDown={(e) => {
          if (e.button !== 1) return;
          e.preventDefault();
          onClose();
        }}
      >
        <FileTypeIcon type={tab.sourceFileType} size={14} />
        <span className="min-w-0 flex-1 overflow-hidden text-ellipsis" style={{ fontWeight: active ? 500 : 400 }}>
          {tabLabel(tab)}
        </span>
        <button
          type="button"
          className="note-tab-close"
          aria-label="关闭"
          onClick={(e) => {
            e.stopPropagation();
            onClose();
          }}
        >
          <X size={12} />
        </button>
      </div>
    </Dropdown>
  );
});

/** The strip of open-note tabs between the header and the content area. */
export function NoteTabBar() {
  const tabs = useTabStore((s) => s.tabs);
  const activeId = useTabStore((s) => s.activeId);
  const navigate = useNavigate();
  const location = useLocation();
  const { token } = theme.useToken();
  const strip = useRef<HTMLDivElement>(null);
  const where = useRef(location.pathname);
  where.current = location.pathname;
  const drawn = tabs.length > 0;
  useTabTitleRefresh();
  const closeById = useCallback((id: number) => closeTabFromBar(id, where.current, navigate), [navigate]);

  useEffect(() => {
    if (!drawn) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key !== 'w') return;
      const active = useTabStore.getState().activeId;
      if (active === null) return;
      e.preventDefault();
      closeTabFromBar(active, where.current, navigate);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [drawn, navigate]);

  useEffect(() => {
    if (activeId === null) return;
    strip.current
      ?.querySelector(`[data-tab-id="${activeId}"]`)
      ?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest', inline: 'nearest' });
  }, [activeId, tabs.length]);

  if (!drawn) return null;
  return (
    <div
      data-note-tab-bar=""
      className="flex items-end"
      style={{
        height: 38,
        paddingLeft: 4,
        flexShrink: 0,
        borderBottom: `1px solid ${token.colorBorderSecondary}`,
        // The theme's header colour where it has one, so the strip joins the header above it.
        background: `var(--lw-bg-header, ${token.colorBgLayout})`,
      }}
    >
      <Tooltip title="笔记列表">
        <button type="button" className="tabbar-list-button" aria-label="笔记列表" onClick={() => navigate('/notes')}>
          <ListTree size={16} />
        </button>
      </Tooltip>
      <div ref={strip} role="tablist" className="tabbar-scroller flex min-w-0 flex-1 items-end overflow-x-auto overflow-y-hidden" style={{ gap: 2 }}>
        {tabs.map((tab, i) => (
          <TabItem
            key={tab.id}
            tab={tab}
            active={tab.id === activeId}
            last={i === tabs.length - 1}
            only={tabs.length === 1}
            onCloseId={closeById}
            navigate={navigate}
          />
        ))}
      </div>
    </div>
  );
}
