import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Alert, Button, Checkbox, Input, Modal, Select } from 'antd';
import { useVirtualizer } from '@tanstack/react-virtual';
import dayjs from 'dayjs';
import { ArrowUp, File, Folder, Home } from 'lucide-react';
import {
  answerChooser,
  listChooserFolder,
  onChooserRequest,
  type ChooserRequest,
  type FolderListing,
} from '../api/shell';
import { errorText } from '../bridge';
import { isSubmitEnter } from '../utils/ime';
import { formatSize } from './updateProgress';

// Rows have one fixed height: only those in view are drawn, whatever the folder holds.
const ROW_HEIGHT = 26;
const LIST_HEIGHT = 320;

const DEFAULT_TITLES: Record<ChooserRequest['mode'], string> = {
  files: '打开文件',
  folder: '选择文件夹',
  save: '保存文件',
};
const PRIMARY: Record<ChooserRequest['mode'], string> = { files: '打开', folder: '选择文件夹', save: '保存' };

export function joinPath(folder: string, name: string): string {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

/**
 * The file chooser that the page draws when the shell has no native dialog (serve mode). The
 * shell sends a request; this lists folders through the shell and answers with the chosen paths.
 * A newer request replaces an open one, which is answered as cancelled.
 */
export function FileChooser() {
  const [request, setRequest] = useState<ChooserRequest | null>(null);
  const current = useRef<ChooserRequest | null>(null);

  useEffect(
    () =>
      onChooserRequest((next) => {
        if (current.current) answerChooser(current.current.request, null).catch(() => {});
        current.current = next;
        setRequest(next);
      }),
    [],
  );

  const done = useCallback(() => {
    current.current = null;
    setRequest(null);
  }, []);

  if (!request) return null;
  return <ChooserDialog key={request.request} request={request} onDone={done} />;
}

function ChooserDialog({ request, onDone }: { request: ChooserRequest; onDone: () => void }) {
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [pathText, setPathText] = useState(request.folder);
  const [error, setError] = useState<string | null>(null);
  const [hidden, setHidden] = useState(false);
  const [filter, setFilter] = useState(0);
  const [query, setQuery] = useState('');
  const [focus, setFocus] = useState(-1);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [name, setName] = useState(request.name);
  const [busy, setBusy] = useState(false);
  const list = useRef<HTMLDivElement | null>(null);
  const folder = listing?.path ?? request.folder;

  const load = useCallback(
    async (path: string, opts: { hidden?: boolean; filter?: number } = {}) => {
      try {
        const next = await listChooserFolder(request.request, path, opts.hidden ?? hidden, opts.filter ?? filter);
        setListing(next);
        setQuery('');
        setPathText(next.path);
        setFocus(next.entries.length ? 0 : -1);
        setSelected(new Set());
        setError(null);
      } catch (e) {
        setError(errorText(e));
        setPathText(listing?.path ?? path);
      }
    },
    [request.request, hidden, filter, listing],
  );

  useEffect(() => {
    void load(request.folder);
    // Only the request's start folder: later loads come from the user.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [request.request]);

  // Names in lower case once per listing, so that a key typed into the filter is one pass.
  const lowerNames = useMemo(() => listing?.entries.map((e) => e.name.toLowerCase()) ?? [], [listing]);
  const entries = useMemo(() => {
    const all = listing?.entries ?? [];
    const wanted = query.trim().toLowerCase();
    return wanted ? all.filter((_, i) => lowerNames[i].includes(wanted)) : all;
  }, [listing, lowerNames, query]);
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => list.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 10,
    initialRect: { width: 0, height: LIST_HEIGHT },
  });

  // A narrower filter keeps the focus on a row that is still there.
  useEffect(() => {
    setFocus((f) => (entries.length === 0 ? -1 : Math.min(Math.max(f, 0), entries.length - 1)));
  }, [entries]);

  useEffect(() => {
    if (focus >= 0) virtualizer.scrollToIndex(focus, { align: 'auto' });
  }, [focus, virtualizer]);

  // The keys work from the first listing on, without a click into the list.
  const loaded = listing !== null;
  useEffect(() => {
    if (loaded) list.current?.focus();
  }, [loaded]);

  const finish = async (paths: string[] | null) => {
    setBusy(true);
    try {
      await answerChooser(request.request, paths);
      onDone();
    } catch (e) {
      // A cancel always closes; a refused choice stays open with the reason.
      if (paths === null) onDone();
      else setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };


  const save = (fileName: string) => {
    const trimmed = fileName.trim();
    if (!trimmed || trimmed.includes('/')) {
      setError('请输入文件名');
      return;
    }
    const existing = entries.find((e) => e.name === trimmed);
    if (existing?.dir) return void load(joinPath(folder, trimmed));
    const path = joinPath(folder, trimmed);
    if (!existing) return void finish([path]);
    Modal.confirm({
      title: `“${trimmed}”已存在，要替换它吗？`,
      okText: '替换',
      cancelText: '取消',
      onOk: () => finish([path]),
    });
  };

  const choose = () => {
    if (request.mode === 'save') return save(name);
    const picked = entries.filter((e) => selected.has(e.name)).map((e) => joinPath(folder, e.name));
    if (request.mode === 'folder') return void finish(picked.length ? picked.slice(0, 1) : [folder]);
    if (picked.length) void finish(request.multiple ? picked : picked.slice(0, 1));
  };

  const activate = (index: number) => {
    const entry = entries[index];
    if (!entry) return;
    if (entry.dir) return void load(joinPath(folder, entry.name));
    if (request.mode === 'save') return save(entry.name);
    const paths =
      request.multiple && selected.has(entry.name) && selected.size > 1
        ? entries.filter((e) => selected.has(e.name)).map((e) => joinPath(folder, e.name))
        : [joinPath(folder, entry.name)];
    void finish(paths);
  };

  const pick = (index: number, toggle: boolean) => {
    const entry = entries[index];
    setFocus(index);
    if (!entry) return;
    if (request.mode === 'save' && !entry.dir) setName(entry.name);
    if (request.mode === 'files' && entry.dir) return setSelected(new Set());
    if (request.mode === 'folder' && !entry.dir) return;
    setSelected((s) => {
      if (!toggle || !request.multiple) return new Set(s.has(entry.name) && toggle ? [] : [entry.name]);
      const next = new Set(s);
      if (next.has(entry.name)) next.delete(entry.name);
      else next.add(entry.name);
      return next;
    });
  };

  const up = () => listing?.parent && void load(listing.parent);

  const toggleHidden = () => {
    setHidden(!hidden);
    void load(folder, { hidden: !hidden });
  };

  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const last = entries.length - 1;
    const move = (to: number) => {
      e.preventDefault();
      if (last < 0) return;
      const index = Math.max(0, Math.min(last, to));
      if (e.shiftKey || request.multiple) setFocus(index);
      else pick(index, false);
    };
    switch (e.key) {
      case 'ArrowDown':
        return move(focus + 1);
      case 'ArrowUp':
        if (e.altKey) {
          e.preventDefault();
          return up();
        }
        return move(focus - 1);
      case 'Home':
        return move(0);
      case 'End':
        return move(last);
      case 'PageDown':
        return move(focus + 10);
      case 'PageUp':
        return move(focus - 10);
      case ' ':
        e.preventDefault();
        return pick(focus, true);
      case 'Enter':
        e.preventDefault();
        return activate(focus);
      case 'Backspace':
        e.preventDefault();
        return up();
    }
  };

  // Ctrl+H shows or hides the hidden files wherever the focus is in the dialog.
  const onDialogKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'h') {
      e.preventDefault();
      toggleHidden();
    }
  };

  const canChoose =
    request.mode === 'folder' ||
    (request.mode === 'save' ? name.trim() !== '' : entries.some((e) => !e.dir && selected.has(e.name)));

  return (
    <Modal
      open
      title={request.title || DEFAULT_TITLES[request.mode]}
      width={720}
      onCancel={() => void finish(null)}
      maskClosable={false}
      destroyOnHidden
      footer={[
        <Button key="cancel" onClick={() => void finish(null)}>
          取消
        </Button>,
        <Button key="ok" type="primary" disabled={!canChoose} loading={busy} onClick={choose}>
          {PRIMARY[request.mode]}
        </Button>,
      ]}
    >
      <div onKeyDown={onDialogKey} className="lw-file-chooser">
        <div style={{ display: 'flex', gap: 8, marginBottom: 8 }}>
          <Button icon={<ArrowUp size={16} />} title="上一级" aria-label="上一级" disabled={!listing?.parent} onClick={up} />
          <Button icon={<Home size={16} />} title="主文件夹" aria-label="主文件夹" onClick={() => void load(request.home)} />
          <Input
            aria-label="位置"
            value={pathText}
            onChange={(e) => setPathText(e.target.value)}
            onKeyDown={(e) => {
              if (isSubmitEnter(e)) {
                e.preventDefault();
                void load(pathText.trim());
              }
            }}
          />
        </div>
        <div style={{ display: 'flex', gap: 16, alignItems: 'center', marginBottom: 8 }}>
          <Input
            aria-label="筛选"
            placeholder="按名称筛选"
            size="small"
            allowClear
            style={{ width: 200 }}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setFocus(0);
              setSelected(new Set());
            }}
            onKeyDown={(e) => {
              // Enter opens the first match; the down arrow goes on in the list.
              if (isSubmitEnter(e)) {
                e.preventDefault();
                activate(focus);
              } else if (e.key === 'ArrowDown') {
                e.preventDefault();
                list.current?.focus();
              }
            }}
          />
          <Checkbox checked={hidden} onChange={toggleHidden}>
            显示隐藏文件
          </Checkbox>
          {request.mode !== 'folder' && request.filters.length > 0 && (
            <Select
              aria-label="文件类型"
              size="small"
              style={{ minWidth: 200 }}
              value={filter}
              onChange={(v: number) => {
                setFilter(v);
                void load(folder, { filter: v });
              }}
              options={request.filters.map((f, i) => ({
                value: i,
                label: `${f.name} (${f.extensions.map((x) => `*.${x}`).join(' ')})`,
              }))}
            />
          )}
        </div>
        {error && <Alert type="error" showIcon message={error} style={{ marginBottom: 8 }} />}
        <div style={{ display: 'flex', padding: '4px 8px', fontSize: 12, opacity: 0.65 }}>
          <span style={{ flex: 1 }}>名称</span>
          <span style={{ width: 90, textAlign: 'right' }}>大小</span>
          <span style={{ width: 140, textAlign: 'right' }}>修改时间</span>
        </div>
        <div
          ref={list}
          role="listbox"
          aria-label="文件列表"
          aria-multiselectable={request.multiple || undefined}
          tabIndex={0}
          onKeyDown={onListKey}
          style={{
            height: LIST_HEIGHT,
            overflow: 'auto',
            border: '1px solid var(--ant-color-border-secondary, #eee)',
            borderRadius: 6,
          }}
        >
          {listing && entries.length === 0 && <div style={{ padding: 16, opacity: 0.65 }}>此文件夹为空</div>}
          <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
            {virtualizer.getVirtualItems().map((row) => {
              const i = row.index;
              const entry = entries[i];
              return (
                <div
                  key={entry.name}
                  role="option"
                  aria-selected={selected.has(entry.name)}
                  aria-setsize={entries.length}
                  aria-posinset={i + 1}
                  data-focused={i === focus || undefined}
                  onClick={(e) => pick(i, e.ctrlKey || e.metaKey)}
                  onDoubleClick={() => activate(i)}
                  style={{
                    position: 'absolute',
                    top: 0,
                    left: 0,
                    right: 0,
                    height: ROW_HEIGHT,
                    boxSizing: 'border-box',
                    transform: `translateY(${row.start}px)`,
                    display: 'flex',
                    alignItems: 'center',
                    gap: 6,
                    padding: '0 8px',
                    cursor: 'default',
                    userSelect: 'none',
                    background: selected.has(entry.name)
                      ? 'var(--ant-color-primary-bg, #e6f4ff)'
                      : i === focus
                        ? 'var(--ant-color-fill-tertiary, #f5f5f5)'
                        : undefined,
                    outline: i === focus ? '1px dotted var(--ant-color-primary, #1677ff)' : undefined,
                  }}
                >
                  {entry.dir ? <Folder size={16} /> : <File size={16} />}
                  <span style={{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                    {entry.name}
                  </span>
                  <span style={{ width: 90, textAlign: 'right', fontSize: 12 }}>
                    {entry.dir ? '' : formatSize(entry.size)}
                  </span>
                  <span style={{ width: 140, textAlign: 'right', fontSize: 12 }}>
                    {dayjs(entry.modified).format('YYYY-MM-DD HH:mm')}
                  </span>
                </div>
              );
            })}
          </div>
        </div>
        {request.mode === 'save' && (
          <Input
            aria-label="文件名"
            addonBefore="文件名"
            style={{ marginTop: 8 }}
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (isSubmitEnter(e)) {
                e.preventDefault();
                save(name);
              }
            }}
          />
        )}
      </div>
    </Modal>
  );
}
