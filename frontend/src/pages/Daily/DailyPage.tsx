// One note per calendar day. Viewing a day creates nothing; the day's note is made when the user
// first saves it.

import { useCallback, useEffect, useRef, useState } from 'react';
import { useBlocker, type BlockerFunction } from 'react-router';
import { Badge, Button, Input, message, Spin, theme, Typography } from 'antd';
import { CalendarDays, ChevronLeft, ChevronRight, FileText, Save } from 'lucide-react';
import { createNote, getDaily, getNote, getOrCreateDaily, listDailyDates, NOTE_CHANGED_ELSEWHERE, updateNote, type NoteBase } from '../../api/commands';
import type { Note } from '../../api/types';
import { errorText } from '../../bridge';
import { askConflict, askRestoreDraft } from '../../components/draftQuestions';
import { askUnsaved, provideUnsavedWork, useSaveShortcut } from '../../components/unsavedWork';
import { NoteEditor } from '../../editor';
import { dayDraftKey, dropDraft, loadStoredDrafts, noteDraftKey, offerAgain, peekDraft, putDraft, renameDraft, takeOfferedDraft } from '../../stores/draftStore';
import { useTabStore } from '../../stores/tabStore';
import { useUiStore } from '../../stores/uiStore';
import { shiftDay, shownDate, todayText } from './dailyDates';
import { showError } from '../../feedback';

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
  // `base`: the stored title and body the edit started from (none before the day's note exists).
  const live = useRef({ date: null as string | null, note: null as Note | null, title: '', content: '', edits: 0, saving: false, base: null as NoteBase | null });
  const today = todayText();
  /** Counts reloads of the same day (a draft taken up, the stored version kept). */
  const [reloads, setReloads] = useState(0);
  /** The draft key of the shown day: its note's once the note exists, so a tab shares it. */
  const keyOf = (day: string, n: Note | null) => (n ? noteDraftKey(n.id) : dayDraftKey(day));

  useEffect(() => {
    let current = true;
    const gone = new AbortController();
    live.current.date = null;
    setLoading(true);
    setDirty(false);
    Promise.all([getDaily(date), loadStoredDrafts().catch(() => [])]).then(([found]) => found).then(
      (found) => {
        if (!current) return;
        const stored = found ? { title: found.title, content: found.content } : null;
        const key = keyOf(date, found);
        // A day's draft made before its note existed (elsewhere) joins the note's.
        if (found && !peekDraft(key) && peekDraft(dayDraftKey(date))) renameDraft(dayDraftKey(date), key);
        const draft = peekDraft(key);
        const t = draft ? draft.title : found ? found.title : `${date} 的日记`;
        const c = draft ? draft.content : found ? found.content : '';
        live.current = { date, note: found, title: t, content: c, edits: 0, saving: false, base: draft?.base ?? stored };
        setNote(found);
        setTitle(t);
        setEditorContent(c);
        setDirty(!!draft);
        setFailed(false);
        setLoading(false);
        const left = draft ? undefined : takeOfferedDraft(key) ?? takeOfferedDraft(dayDraftKey(date));
        if (!left) return;
        const shown = stored ?? { title: t, content: '' };
        if (left.title === shown.title && left.content === shown.content) {
          void dropDraft(key);
          return;
        }
        void askRestoreDraft(`${shownDate(date)}的日记`, shown, left, gone.signal).then((answer) => {
          if (answer === 'later') return offerAgain(key, left);
          void dropDraft(dayDraftKey(date));
          if (answer === 'discard') {
            void dropDraft(key);
            return;
          }
          putDraft(key, { title: left.title, content: left.content, base: left.base ?? stored });
          if (current) setReloads((n) => n + 1);
        });
      },
      (e) => {
        if (!current) return;
        showError(e);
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
      gone.abort();
    };
  }, [date, reloads]);

  // The typed text is never dropped by a change of day without the question.
  const goTo = async (next: string) => {
    if (dirtyNow.current) {
      const answer = await askUnsaved(`${shownDate(date)}的日记`);
      if (answer === 'cancel') return;
      if (answer === 'save' && !(await saveRef.current())) return;
      if (answer === 'discard') discard();
    }
    setDate(next);
  };

  const edited = () => {
    const l = live.current;
    l.edits++;
    if (l.date === null) return;
    // Undone back to the stored note, or to the empty day proposed: nothing is unsaved.
    const start = l.note ? l.base : { title: `${l.date} 的日记`, content: '' };
    if (start && l.title === start.title && l.content === start.content) {
      discard();
      return;
    }
    setDirty(true);
    putDraft(keyOf(l.date, l.note), { title: l.title, content: l.content, base: l.base });
    // The note's tab, if one is open, holds the same draft.
    if (l.note) useTabStore.getState().setTabDirty(l.note.id, true);
  };

  /** Gives up the shown day's typed text. */
  const discard = () => {
    const l = live.current;
    if (l.date === null) return;
    void dropDraft(keyOf(l.date, l.note));
    if (l.note) useTabStore.getState().setTabDirty(l.note.id, false);
    setDirty(false);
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
      let saved: Note;
      try {
        saved = await updateNote(target.id, input, l.base ?? { title: target.title, content: target.content });
      } catch (e) {
        if (!errorText(e).includes(NOTE_CHANGED_ELSEWHERE)) throw e;
        const settled = await settleConflict(target, input);
        if (!settled) return false;
        saved = settled;
      }
      const tabs = useTabStore.getState();
      const unchanged = live.current.edits === editsAtStart;
      if (unchanged) {
        void dropDraft(noteDraftKey(saved.id));
        void dropDraft(dayDraftKey(day));
        tabs.setTabDirty(saved.id, false);
      }
      if (live.current.date !== day) return true;
      live.current.note = saved;
      live.current.base = { title: saved.title, content: saved.content };
      setNote(saved);
      if (unchanged) setDirty(false);
      else {
        renameDraft(dayDraftKey(day), noteDraftKey(saved.id));
        putDraft(noteDraftKey(saved.id), { title: live.current.title, content: live.current.content, base: live.current.base });
      }
      message.success('保存成功');
      return true;
    } catch (e) {
      showError(e);
      return false;
    } finally {
      l.saving = false;
      setSaving(false);
    }
  };

  /** The day's note was saved elsewhere after this edit began: asks which version stays. */
  const settleConflict = async (target: Note, mine: { title: string; content: string }): Promise<Note | null> => {
    const theirs = await getNote(target.id);
    const answer = await askConflict(`${shownDate(live.current.date ?? date)}的日记`, theirs, mine);
    if (answer === 'cancel') return null;
    if (answer === 'mine') return updateNote(target.id, mine, { title: theirs.title, content: theirs.content });
    if (answer === 'copy') {
      const copy = await createNote({ title: mine.title, content: mine.content, folder_id: null });
      useTabStore.getState().openTab({ id: copy.id, title: copy.title }, { background: true });
      message.success(`已另存为新笔记「${copy.title}」`);
    }
    discard();
    setReloads((n) => n + 1);
    return null;
  };

  const saveRef = useSaveShortcut(save);
  useEffect(
    () => provideUnsavedWork({ dirty: () => dirtyNow.current, save: () => saveRef.current(), discard: () => discard() }),
    [saveRef],
  );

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
      if (answer === 'discard') discard();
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
          {/* A day without its note yet has nothing unsaved until something is typed. */}
          {dirty ? (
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
                  docKey={`${date}:${reloads}`}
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
