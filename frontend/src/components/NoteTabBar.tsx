import { memo, useCallback, useEffect, useRef } from 'react';
import { Dropdown, Tooltip, theme, type MenuProps } from 'antd';
import { ListTree, X } from 'lucide-react';
import { useLocation, useNavigate } from 'react-router';
import { FileTypeIcon } from './FileTypeIcon';
import { useTabStore, type NoteTab } from '../stores/tabStore';
import { askUnsaved, saveNoteTab } from './unsavedWork';
import { useTabTitleRefresh } from './useTabTitleRefresh';

export const tabLabel = (tab: NoteTab) => (tab.title || '未命名') + (tab.dirty ? ' •' : '');

const anyDirty = (ids: number[]) => useTabStore.getState().tabs.some((t) => t.dirty && ids.includes(t.id));

/**
 * Asks about each of `ids` with unsaved changes whether to save it first; false when the user
 * cancels or a save does not go through (then nothing is to be closed).
 */
async function settleTabs(ids: number[], navigate: (to: string) => void): Promise<boolean> {
  for (const id of ids) {
    const tab = useTabStore.getState().tabs.find((t) => t.id === id);
    if (!tab?.dirty) continue;
    const answer = await askUnsaved(`「${tab.title || '未命名'}」`);
    if (answer === 'cancel') return false;
    if (answer === 'save' && !(await saveNoteTab(id, navigate))) return false;
  }
  return true;
}

/**
 * Runs `close` on `ids`, at once when none has unsaved changes, else after the question for
 * each that has.
 */
function closeAfterQuestion(ids: number[], navigate: (to: string) => void, close: () => void): void {
  if (!anyDirty(ids)) return close();
  void settleTabs(ids, navigate).then((go) => go && close());
}

/**
 * Closes a tab from the bar. A tab with unsaved changes first asks to save, discard or cancel.
 * When its note was on screen the page follows to the new active tab, or to the notes list when
 * none is left; otherwise the page stays.
 */
export function closeTabFromBar(id: number, where: () => string, navigate: (to: string) => void): void {
  closeAfterQuestion([id], navigate, () => {
    const onScreen = useTabStore.getState().activeId === id && where() === `/notes/${id}`;
    const next = useTabStore.getState().closeTab(id);
    if (onScreen) navigate(next !== null ? `/notes/${next}` : '/notes');
  });
}

/** Closes every tab but those `keep` says, after the same question for each unsaved one. */
function closeTabsFromBar(
  close: () => void,
  keep: (at: number) => boolean,
  where: () => string,
  navigate: (to: string) => void,
): void {
  const gone = useTabStore
    .getState()
    .tabs.filter((_, i) => !keep(i))
    .map((t) => t.id);
  const shown = where();
  closeAfterQuestion(gone, navigate, () => {
    close();
    // A save may have opened one of the closed notes.
    const { activeId } = useTabStore.getState();
    if (where() !== shown && gone.some((g) => where() === `/notes/${g}`) && activeId !== null)
      navigate(`/notes/${activeId}`);
  });
}

// Memoised with a stable close handler: closing one of 200 tabs draws only its neighbours again.
const TabItem = memo(function TabItem({
  tab,
  active,
  last,
  only,
  onCloseId,
  where,
  navigate,
}: {
  tab: NoteTab;
  active: boolean;
  last: boolean;
  only: boolean;
  onCloseId(id: number): void;
  where: () => string;
  // From the bar: inside, the router's context would draw every tab again on each page change.
  navigate(to: string): void;
}) {
  const onClose = () => onCloseId(tab.id);
  const { closeOtherTabs, closeTabsToRight } = useTabStore.getState();
  const at = () => useTabStore.getState().tabs.findIndex((t) => t.id === tab.id);
  const menu: MenuProps = {
    items: [
      { key: 'close', label: '关闭' },
      { key: 'others', label: '关闭其他', disabled: only },
      { key: 'right', label: '关闭右侧', disabled: last },
    ],
    onClick: ({ key, domEvent }) => {
      domEvent.stopPropagation();
      if (key === 'close') onClose();
      else if (key === 'others')
        closeTabsFromBar(() => closeOtherTabs(tab.id), (i) => i === at(), where, navigate);
      else closeTabsFromBar(() => closeTabsToRight(tab.id), (i) => i <= at(), where, navigate);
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
  const whereNow = useRef(() => where.current).current;
  const drawn = tabs.length > 0;
  useTabTitleRefresh(whereNow, navigate);
  const closeById = useCallback((id: number) => closeTabFromBar(id, whereNow, navigate), [navigate, whereNow]);

  useEffect(() => {
    if (!drawn) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key !== 'w') return;
      const active = useTabStore.getState().activeId;
      if (active === null) return;
      e.preventDefault();
      closeTabFromBar(active, whereNow, navigate);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [drawn, navigate, whereNow]);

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
            where={whereNow}
            onCloseId={closeById}
            navigate={navigate}
          />
        ))}
      </div>
    </div>
  );
}
