import { useEffect, useRef, useState } from 'react';
import { Select, theme, type RefSelectProps } from 'antd';
import type { DefaultOptionType } from 'antd/es/select';
import { FileText } from 'lucide-react';
import { listNotes } from '../../../api/commands';
import type { Note } from '../../../api/types';
import { formatRelativeTime } from '../../../utils/format';

export const SEARCH_PAUSE_MS = 300;

/** The title with the first case-insensitive occurrence of the search text in bold. */
function MarkedTitle({ title, search }: { title: string; search: string }) {
  const { token } = theme.useToken();
  const at = search ? title.toLowerCase().indexOf(search.toLowerCase()) : -1;
  if (at < 0) return <>{title}</>;
  return (
    <>
      {title.slice(0, at)}
      <b style={{ fontWeight: 600, color: token.colorPrimary }}>{title.slice(at, at + search.length)}</b>
      {title.slice(at + search.length)}
    </>
  );
}

interface Props {
  onChoose: (note: Note) => void;
  onHide: () => void;
}

/**
 * Searches notes in the back end; each choice is handed over and the picker stays for more.
 * The list also reports a close after every choice, so the picker goes away on Escape and when
 * it loses focus (a click elsewhere), not on the list's report.
 */
export function NotePicker({ onChoose, onHide }: Props) {
  const { token } = theme.useToken();
  const [search, setSearch] = useState('');
  const [notes, setNotes] = useState<Note[]>([]);
  const [loading, setLoading] = useState(false);
  const selectRef = useRef<RefSelectProps>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const ticket = useRef(0);

  const run = async (text: string) => {
    const mine = ++ticket.current;
    const keyword = text.trim();
    setLoading(true);
    try {
      const page = await listNotes(keyword ? { page: 1, page_size: 10, keyword } : { page: 1, page_size: 8 });
      if (mine === ticket.current) setNotes(page.items);
    } catch {
      if (mine === ticket.current) setNotes([]);
    } finally {
      if (mine === ticket.current) setLoading(false);
    }
  };

  useEffect(() => {
    run('');
    return () => {
      clearTimeout(timer.current);
      clearTimeout(blurTimer.current);
      ticket.current++;
    };
  }, []);

  const type = (text: string) => {
    setSearch(text);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => run(text), SEARCH_PAUSE_MS);
  };

  const choose = (id: number) => {
    const note = notes.find((n) => n.id === id);
    if (!note) return;
    onChoose(note);
    clearTimeout(timer.current);
    setSearch('');
    run('');
    setTimeout(() => selectRef.current?.focus(), 0);
  };

  const trimmed = search.trim();
  const options: DefaultOptionType[] = notes.map((n) => ({
    value: n.id,
    title: n.title,
    label: (
      <span className="flex items-center gap-2" data-note-option={n.id}>
        <FileText size={14} className="shrink-0" style={{ color: token.colorPrimary }} />
        <span className="min-w-0 flex-1 truncate">
          <MarkedTitle title={n.title} search={trimmed} />
        </span>
        <span style={{ fontSize: 11, color: token.colorTextTertiary }}>{formatRelativeTime(n.updated_at)}</span>
      </span>
    ),
  }));
  const empty = loading ? '加载中…' : trimmed ? `没有匹配「${trimmed}」的笔记` : '还没有笔记';

  return (
    <Select
      ref={selectRef}
      open
      autoFocus
      allowClear
      style={{ width: 280 }}
      size="small"
      value={null}
      placeholder="搜索笔记标题…"
      showSearch={{ filterOption: false, searchValue: search, onSearch: type, autoClearSearchValue: false }}
      options={!trimmed && options.length ? [{ label: '最近编辑', options }] : options}
      notFoundContent={empty}
      onSelect={(id) => typeof id === 'number' && choose(id)}
      onKeyDown={(e) => {
        if (e.key === 'Escape') onHide();
      }}
      onFocus={() => clearTimeout(blurTimer.current)}
      onBlur={() => {
        clearTimeout(blurTimer.current);
        blurTimer.current = setTimeout(onHide, 150);
      }}
    />
  );
}
