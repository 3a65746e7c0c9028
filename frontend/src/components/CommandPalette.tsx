import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Empty, Input, Modal, Spin, theme, type InputRef } from 'antd';
import {
  Bot,
  Calendar,
  CornerDownLeft,
  FileText,
  GitBranch,
  House,
  Info,
  Keyboard,
  Search,
  Settings,
  Tags,
  Trash2,
} from 'lucide-react';
import { useNavigate } from 'react-router';
import { searchNotes } from '../api/commands';
import type { SearchResult } from '../api/types';
import { isComposing } from '../utils/ime';
import { matchPages, moveHighlight, SHORTCUTS_PATH, type PalettePage } from './paletteItems';
import { focusEditorWhenOpened } from './editorFocus';
import { SnippetText } from './SnippetText';

export const SEARCH_PAUSE_MS = 200;

const PAGE_ICONS: Record<string, ReactNode> = {
  '/': <House size={14} />,
  '/notes': <FileText size={14} />,
  '/search': <Search size={14} />,
  '/daily': <Calendar size={14} />,
  '/tags': <Tags size={14} />,
  '/graph': <GitBranch size={14} />,
  '/ai': <Bot size={14} />,
  '/trash': <Trash2 size={14} />,
  '/settings': <Settings size={14} />,
  '/about': <Info size={14} />,
  [SHORTCUTS_PATH]: <Keyboard size={14} />,
};

export interface CommandPaletteProps {
  open: boolean;
  onClose(): void;
  onOpenShortcuts(): void;
}

type Item = { kind: 'page'; page: PalettePage } | { kind: 'note'; note: SearchResult };

/** Jumps to a page of a fixed list or to a note found by full-text search; driven by the keyboard. */
export function CommandPalette({ open, onClose, onOpenShortcuts }: CommandPaletteProps) {
  const navigate = useNavigate();
  const { token } = theme.useToken();
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<SearchResult[]>([]);
  const [searching, setSearching] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Only the answer to the latest search is applied.
  const latest = useRef(0);
  const input = useRef<InputRef>(null);
  const list = useRef<HTMLDivElement>(null);

  const pages = matchPages(query);
  const items: Item[] = [
    ...pages.map((page) => ({ kind: 'page' as const, page })),
    ...(searching ? [] : hits.map((note) => ({ kind: 'note' as const, note }))),
  ];

  const cancelPending = () => {
    if (pending.current !== null) clearTimeout(pending.current);
    pending.current = null;
  };

  const reset = () => {
    cancelPending();
    latest.current++;
    setQuery('');
    setHits([]);
    setSearching(false);
    setHighlight(0);
  };

  const close = () => {
    reset();
    onClose();
  };

  useEffect(() => cancelPending, []);

  useEffect(() => {
    if (!open) reset();
  }, [open]);

  const changeQuery = (text: string) => {
    setQuery(text);
    cancelPending();
    const q = text.trim();
    if (!q) {
      latest.current++;
      setHits([]);
      setSearching(false);
      setHighlight(0);
      return;
    }
    pending.current = setTimeout(async () => {
      pending.current = null;
      const mine = ++latest.current;
      setSearching(true);
      let found: SearchResult[] = [];
      try {
        found = await searchNotes(q);
      } catch {
        found = [];
      }
      if (mine !== latest.current) return;
      setHits(found);
      setHighlight(0);
      setSearching(false);
    }, SEARCH_PAUSE_MS);
  };

  const openItem = (item: Item | undefined) => {
    close();
    if (!item) return;
    if (item.kind === 'note') {
      focusEditorWhenOpened(item.note.id);
      navigate(`/notes/${item.note.id}`);
    }
    else if (item.page.path === SHORTCUTS_PATH) onOpenShortcuts();
    else navigate(item.page.path);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isComposing(e)) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((at) => moveHighlight(at, items.length, e.key === 'ArrowDown' ? 1 : -1));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      openItem(items[highlight]);
    }
  };

  useEffect(() => {
    list.current?.querySelector('[data-highlighted="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [highlight]);

  const caption = (text: string, extraTop = 0) => (
    <div style={{ fontSize: 12, fontWeight: 500, color: token.colorTextQuaternary, padding: '4px 8px', marginTop: extraTop }}>
      {text}
    </div>
  );
  const row = (at: number, content: ReactNode, item: Item) => {
    const lit = at === highlight;
    return (
      <div
        key={item.kind === 'page' ? `p${item.page.path}` : `n${item.note.id}`}
        data-highlighted={lit}
        data-palette-item={item.kind}
        className="flex items-center"
        style={{
          gap: 10,
          padding: '8px 12px',
          borderRadius: 6,
          cursor: 'pointer',
          color: token.colorText,
          background: lit ? token.colorBgTextHover : 'transparent',
        }}
        onMouseMove={() => at !== highlight && setHighlight(at)}
        onClick={() => openItem(item)}
      >
        {content}
        {lit ? <CornerDownLeft size={12} style={{ color: token.colorTextQuaternary, flexShrink: 0 }} /> : null}
      </div>
    );
  };

  const noteRows = searching ? [] : hits;
  const nothing = !searching && query.trim() !== '' && pages.length === 0 && hits.length === 0;
  const key = (text: string) => (
    <span style={{ borderRadius: 4, background: token.colorBgTextHover, padding: '2px 4px' }}>{text}</span>
  );

  return (
    <Modal
      open={open}
      onCancel={close}
      width={520}
      centered
      title={null}
      closable={false}
      footer={null}
      destroyOnHidden
      styles={{ body: { padding: 0 }, container: { padding: 0 } }}
      afterOpenChange={(shown) => shown && input.current?.focus()}
      // The opened note takes the focus; the element focused before the palette must not get it back.
      focusTriggerAfterClose={false}
    >
      <div data-command-palette="">
        <div style={{ borderBottom: `1px solid ${token.colorBorderSecondary}`, padding: '8px 12px' }}>
          <Input
            ref={input}
            autoFocus
            size="large"
            variant="borderless"
            placeholder="搜索笔记或跳转页面..."
            prefix={<Search size={16} style={{ color: token.colorTextQuaternary }} />}
            value={query}
            onChange={(e) => changeQuery(e.target.value)}
            onKeyDown={onKeyDown}
          />
        </div>
        <div ref={list} style={{ maxHeight: 360, overflowY: 'auto', padding: '4px 6px' }}>
          {pages.length > 0 ? caption('页面') : null}
          {pages.map((page, i) =>
            row(
              i,
              <>
                <span style={{ color: token.colorTextSecondary, display: 'flex' }}>{PAGE_ICONS[page.path]}</span>
                <span className="flex-1">{page.label}</span>
              </>,
              { kind: 'page', page },
            ),
          )}
          {searching ? (
            <div className="flex justify-center" style={{ padding: '16px 0' }}>
              <Spin size="small" />
            </div>
          ) : null}
          {noteRows.length > 0 ? caption('笔记', 4) : null}
          {noteRows.map((note, i) =>
            row(
              pages.length + i,
              <>
                <FileText size={14} style={{ color: token.colorTextSecondary, flexShrink: 0 }} />
                <div className="min-w-0 flex-1">
                  <div className="overflow-hidden text-ellipsis whitespace-nowrap" style={{ fontSize: 14 }}>
                    {note.title || '无标题'}
                  </div>
                  {note.snippet ? (
                    <div
                      className="overflow-hidden text-ellipsis whitespace-nowrap"
                      style={{ fontSize: 12, color: token.colorTextDescription }}
                    >
                      <SnippetText snippet={note.snippet} />
                    </div>
                  ) : null}
                </div>
              </>,
              { kind: 'note', note },
            ),
          )}
          {nothing ? (
            <div style={{ padding: '20px 0' }}>
              <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="未找到匹配结果" />
            </div>
          ) : null}
        </div>
        <div
          className="flex"
          style={{
            gap: 16,
            borderTop: `1px solid ${token.colorBorderSecondary}`,
            padding: '8px 12px',
            fontSize: 12,
            color: token.colorTextQuaternary,
          }}
        >
          <span>{key('↑↓')} 导航</span>
          <span>{key('Enter')} 打开</span>
          <span>{key('Esc')} 关闭</span>
        </div>
      </div>
    </Modal>
  );
}
