// One note per calendar day. Viewing a day creates nothing; the day's note is made when the user
// first saves it.

import { useCallback, useEffect, useRef, useState } from 'react';
import { useBlocker, type BlockerFunction } from 'react-router';
import { Badge, Button, Input, message, Spin, theme, Typography } from 'antd';
import { CalendarDays, ChevronLeft, ChevronRight, FileText, Save } from 'lucide-react';
import { getDaily, getOrCreateDaily, listDailyDates, updateNote } from '../../api/commands';
import type { Note } from '../../api/types';
import { errorText } from '../../bridge';
import { askUnsaved, provideUnsavedWork, useSaveShortcut } from '../../components/unsavedWork';
import { NoteEditor } from '../../editor';
import { useUiStore } from '../../stores/uiStore';
import { shiftDay, shownDate, todayText } from './dailyDates';

const RECENT_LIMIT = 10;

export function DailyPage() {
  const { token } = theme.useToken();
  const [date, setDate] = useState(() => todayText());
  const [note, setNote] = useState<Note | null>(null);
  const [title, setTitle] = useState('');
  /** The body given to the editor at load; later changes live in `live.content`. */
  const [editorContent, setEditorContent] = useState('');
  const [dirty, setDirtyShown] = useState(false);
  const dirtyNow = useRef(false);
  const setDirty = (value: boolean) => {
    dirtyNow.current = value;
    setDirtyShown(value);
  };
  const focusMode = useUiStore((s) => s.focusMode);
  const [loading, setLoading] = useState(true);
  /** The shown day's load failed: nothing may be written until a load succeeds. */
  const [failed, setFailed] = useState(false);
  const [saving, setSaving] = useState(false);
  const [monthDates, setMonthDates] = useState<string[]>([]);

  // The day whose fields the page holds, and what the handlers read without waiting for a render.
  const live = useRef({ date: null as string | null, note: null as Note | null, title: '', content: '', edits: 0, saving: false });
  const today = todayText();

  useEffect(() => {
    let current = true;
    live.current.date = null;
    setLoading(true);
    setDirty(false);
    getDaily(date).then(
      (found) => {
        if (!current) return;
        const t = found ? found.title : `${date} 的日记`;
        const c = found ? found.content : '';
        live.current = { date, note: found, title: t, content: c, edits: 0, saving: false };
        setNote(found);
        setTitle(t);
        setEditorContent(c);
        setFailed(false);
        setLoading(false);
      },
      (e) => {
        if (!current) return;
        message.error(errorText(e));
        live.current = { ...live.current, date: null, note: null };
        setNote(null);
        setFailed(true);
        setLoading(false);
      },
    );
    const now = new Date();
    listDailyDates(now.getFullYear(), now.getMonth() + 1).then(
      (dates) => current && setMonthDates(dates),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [date]);

  // The typed text is never dropped by a change of day without the question.
  const goTo = async (next: string) => {
    if (dirtyNow.current) {
      const answer = await askUnsaved(`${shownDate(date)}的日记`);
      if (answer === 'cancel') return;
      if (answer === 'save' && !(await saveRef.current())) return;
    }
    setDate(next);
  };

  const edited = () => {
    live.current.edits++;
    setDirty(true);
  };

  /** True once the day's note holds what the page shows. */
  const save = async (): Promise<boolean> => {
    const l = live.current;
    const day = l.date;
    if (day === null || l.saving) return false;
    l.saving = true;
    setSaving(true);
    const editsAtStart = l.edits;
    const input = { title: l.title, content: l.content };
    try {
      let target = l.note;
      if (!target) {
        target = await getOrCreateDaily(day);
        if (live.current.date === day) {
          live.current.note = target;
          setNote(target);
        }
      }
      const saved = await updateNote(target.id, input);
      if (live.current.date !== day) return true;
      live.current.note = saved;
      setNote(saved);
      if (live.current.edits === editsAtStart) setDirty(false);
      message.success('保存成功');
      return true;
    } catch (e) {
      message.error(errorText(e));
      return false;
    } finally {
      l.saving = false;
      setSaving(false);
    }
  };

  const saveRef = useSaveShortcut(save);
  useEffect(() => provideUnsavedWork({ dirty: () => dirtyNow.current, save: () => saveRef.current() }), [saveRef]);

  // Going to another page inside the app asks the same question; the typed text has no draft.
  const blocker = useBlocker(
    useCallback<BlockerFunction>(
      ({ currentLocation, nextLocation }) => dirtyNow.current && currentLocation.pathname !== nextLocation.pathname,
      [],
    ),
  );
  const asked = useRef(false);
  useEffect(() => {
    if (blocker.state !== 'blocked' || asked.current) return;
    asked.current = true;
    void (async () => {
      const answer = await askUnsaved(`${shownDate(live.current.date ?? date)}的日记`);
      const go = answer === 'discard' || (answer === 'save' && (await saveRef.current()));
      asked.current = false;
      if (go) blocker.proceed();
      else blocker.reset();
    })();
  }, [blocker, date, saveRef]);

  const others = monthDates.filter((d) => d !== date).slice(0, RECENT_LIMIT);
  const blocked = loading || failed;

  return (
    <div className={focusMode ? 'editor-page editor-page-focus' : 'editor-page'} data-page="DailyPage" data-daily={date}>
      <div className="editor-topbar" style={{ gap: 12 }}>
        <div className="flex items-center" style={{ gap: 8 }}>
          <CalendarDays size={18} />
          <span style={{ fontWeight: 600, fontSize: 15 }}>每日笔记</span>
          <Button
            size="small"
            aria-label="前一天"
            icon={<ChevronLeft size={14} />}
            onClick={() => void goTo(shiftDay(date, -1))}
          />
          <Typography.Text strong data-shown-date>
            {shownDate(date)}
          </Typography.Text>
          <Button
            size="small"
            aria-label="后一天"
            icon={<ChevronRight size={14} />}
            disabled={date === today}
            onClick={() => void goTo(shiftDay(date, 1))}
          />
          {date !== today ? (
            <Button size="small" onClick={() => void goTo(today)}>
              今天
            </Button>
          ) : null}
          {/* A day without its note yet has nothing saved, typed or not. */}
          {dirty || (!note && !loading) ? (
            <Badge status="warning" text="未保存" />
          ) : (
            <Badge status="success" text="已保存" />
          )}
        </div>
        <Button
          type="primary"
          icon={<Save size={16} />}
          loading={saving}
          disabled={blocked || (!dirty && note !== null)}
          onClick={() => void save()}
        >
          保存
        </Button>
      </div>
      <div className="editor-body">
        <div className="editor-content-area">
          {loading ? (
            <div className="flex flex-1 items-center justify-center" style={{ minHeight: 240 }}>
              <Spin size="large" />
            </div>
          ) : (
            <>
              <div inert={failed} className="flex flex-1 flex-col" style={failed ? { opacity: 0.6 } : undefined}>
                <Input
                  variant="borderless"
                  className="editor-title"
                  placeholder="日记标题"
                  value={title}
                  disabled={failed}
                  onChange={(e) => {
                    live.current.title = e.target.value;
                    setTitle(e.target.value);
                    edited();
                  }}
                />
                <NoteEditor
                  content={editorContent}
                  noteId={note?.id ?? null}
                  docKey={date}
                  placeholder="写点什么..."
                  onChange={(markdown) => {
                    if (live.current.date !== date) return;
                    live.current.content = markdown;
                    edited();
                  }}
                />
              </div>
              {monthDates.length ? (
                <div
                  style={{
                    marginTop: 32,
                    borderTop: '1px solid var(--ant-color-border-secondary, #f0f0f0)',
                    paddingTop: 16,
                  }}
                  data-recent-days
                >
                  <Typography.Title level={5} style={{ margin: '0 0 8px' }} className="flex items-center">
                    <FileText size={16} style={{ marginInlineEnd: 6 }} />
                    最近日记
                  </Typography.Title>
                  {others.length ? (
                    others.map((d) => (
                      <div key={d} style={{ cursor: 'pointer', padding: '6px 0' }} data-day={d} onClick={() => void goTo(d)}>
                        {shownDate(d)}
                      </div>
                    ))
                  ) : (
                    <div style={{ color: token.colorTextTertiary }}>暂无其他日记</div>
                  )}
                </div>
              ) : null}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
