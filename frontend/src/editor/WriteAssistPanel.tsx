// The floating writing-assistant panel of a note editor: seven actions on the selected text,
// the answer streamed in as it arrives, then "替换" or "丢弃".

import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { Editor } from '@tiptap/core';
import { Fragment, Slice } from '@tiptap/pm/model';
import { Button, Tooltip, theme } from 'antd';
import {
  ArrowRight,
  Check,
  CircleStop,
  FileText,
  Languages,
  Loader2,
  Maximize2,
  Minimize2,
  RefreshCw,
  Sparkles,
  X,
} from 'lucide-react';
import { aiWriteAssist, cancelAiWriteAssist } from '../api/commands';
import { onBackEndEvent } from '../api/events';
import type { AiWriteAction } from '../api/types';
import { bridge, errorText, type Bridge, type UnlistenFn } from '../bridge';
import { answerNodes } from './assistAnswer';
import { AnswerView } from './AnswerView';

export const WRITE_ACTIONS: { key: AiWriteAction; label: string; icon: ReactNode }[] = [
  { key: 'continue', label: '续写', icon: <ArrowRight size={13} /> },
  { key: 'summarize', label: '总结', icon: <FileText size={13} /> },
  { key: 'rewrite', label: '改写', icon: <RefreshCw size={13} /> },
  { key: 'expand', label: '扩展', icon: <Maximize2 size={13} /> },
  { key: 'shorten', label: '精简', icon: <Minimize2 size={13} /> },
  { key: 'translate_en', label: '译英', icon: <Languages size={13} /> },
  { key: 'translate_zh', label: '译中', icon: <Languages size={13} /> },
];

const CONTEXT_CHARS = 300;

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/** The first `count` characters (code points) of `text`: an emoji is never cut in half. */
export function firstChars(text: string, count: number): string {
  let end = 0;
  for (let n = 0; n < count && end < text.length; n++) {
    end += isHigh(text.charCodeAt(end)) && isLow(text.charCodeAt(end + 1)) ? 2 : 1;
  }
  return text.slice(0, end);
}

/** The last `count` characters (code points) of `text`. */
export function lastChars(text: string, count: number): string {
  let start = text.length;
  for (let n = 0; n < count && start > 0; n++) {
    start -= isLow(text.charCodeAt(start - 1)) && isHigh(text.charCodeAt(start - 2)) ? 2 : 1;
  }
  return text.slice(start);
}

/** The 300 characters of plain text before the selection followed by the 300 after it. */
export function selectionContext(editor: Editor): string {
  const { doc, selection } = editor.state;
  const before = doc.textBetween(0, selection.from, ' ', ' ');
  const after = doc.textBetween(selection.to, doc.content.size, ' ', ' ');
  return lastChars(before, CONTEXT_CHARS) + firstChars(after, CONTEXT_CHARS);
}

// The back end runs one writing request at a time and marks its events with nothing: a request is
// sent only once the last one, whichever panel sent it, has ended there. A request whose panel is
// gone has nobody to show its answer to; a new one cancels it instead of waiting for it.
interface BackEndRequest {
  settled: Promise<void>;
  abandoned: boolean;
}
const lastRequests = new WeakMap<Bridge, BackEndRequest>();
function lastRequest(): BackEndRequest {
  const link = bridge();
  let last = lastRequests.get(link);
  if (!last) lastRequests.set(link, (last = { settled: Promise.resolve(), abandoned: false }));
  return last;
}

export interface WriteAssistPanelProps {
  editor: Editor;
}

export function WriteAssistPanel({ editor }: WriteAssistPanelProps) {
  const { token } = theme.useToken();
  const [visible, setVisible] = useState(false);
  const [position, setPosition] = useState({ top: 0, left: 0 });
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState('');
  const content = useMemo(() => answerNodes(result, editor.schema), [result, editor]);
  const selectedText = useRef('');
  const panelRef = useRef<HTMLDivElement>(null);
  // The running request: its number (a later one supersedes it) and its listeners.
  const request = useRef({ id: 0, active: false, unlisteners: [] as UnlistenFn[] });
  const runningRef = useRef(false);
  runningRef.current = running;

  const removeListeners = () => {
    const fns = request.current.unlisteners;
    request.current.unlisteners = [];
    for (const fn of fns) fn();
  };
  /** Ends the running request: nothing it sends from now on is shown. */
  const end = () => {
    request.current.active = false;
    setRunning(false);
    removeListeners();
  };
  const hide = () => {
    setVisible(false);
    setResult('');
  };

  useEffect(() => {
    const onSelection = () => {
      const { selection, doc } = editor.state;
      if (selection.empty) {
        if (!runningRef.current) hide();
        return;
      }
      const text = doc.textBetween(selection.from, selection.to, ' ', ' ');
      if (text.trim().length < 2) return;
      selectedText.current = text;
      const outer = (editor.view.dom.closest('.rte-wrapper') ?? editor.view.dom.parentElement)!.getBoundingClientRect();
      const rect = editor.view.coordsAtPos(selection.to);
      setPosition({ top: rect.bottom - outer.top + 6, left: Math.max(0, rect.left - outer.left - 100) });
      if (!runningRef.current) {
        setResult('');
        setVisible(true);
      }
    };
    editor.on('selectionUpdate', onSelection);
    return () => {
      editor.off('selectionUpdate', onSelection);
    };
  }, [editor]);

  useEffect(() => {
    if (!visible) return;
    const onMouseDown = (e: MouseEvent) => {
      // The second and third press of a double or triple click in the text make a selection,
      // which the editor has already taken by now: the panel it showed stays.
      if (e.detail > 1 && editor.view.dom.contains(e.target as Node)) return;
      if (!runningRef.current && !panelRef.current?.contains(e.target as Node)) hide();
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, [visible, editor]);

  // Leaving stops listening; the request itself runs on until it ends or another one needs the
  // back end.
  useEffect(
    () => () => {
      if (request.current.active) lastRequest().abandoned = true;
      request.current.active = false;
      removeListeners();
    },
    [],
  );

  const run = async (action: AiWriteAction) => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    setResult('');
    removeListeners();
    const id = ++request.current.id;
    request.current.active = true;
    const current = () => request.current.id === id && request.current.active;
    const text = selectedText.current;
    const context = selectionContext(editor);
    const fail = (message: string) => {
      if (!current()) return;
      setResult(`错误: ${message}`);
      end();
    };
    // A stopped or abandoned request goes on until the back end has seen the cancel, and its last
    // events ("ai-write:done" among them) would be taken for this one's.
    const last = lastRequest();
    if (last.abandoned) {
      last.abandoned = false;
      cancelAiWriteAssist().catch(() => {});
    }
    await last.settled;
    if (!current()) return;
    try {
      const fns = await Promise.all([
        onBackEndEvent('ai-write:token', (piece) => {
          if (current()) setResult((r) => r + piece);
        }),
        onBackEndEvent('ai-write:done', () => {
          if (current()) end();
        }),
        onBackEndEvent('ai-write:error', (text) => fail(text)),
      ]);
      if (!current()) {
        for (const fn of fns) fn();
        return;
      }
      request.current.unlisteners = fns;
      const call = aiWriteAssist(action, text, context);
      // Once it has ended there is nothing left to cancel.
      const ended = () => {
        last.abandoned = false;
      };
      last.settled = call.then(ended, ended);
      await call;
    } catch (e) {
      fail(errorText(e));
    }
  };

  const stop = () => {
    cancelAiWriteAssist().catch(() => {});
    end();
  };

  const replace = () => {
    const { from, to } = editor.state.selection;
    const nodes = content.map((json) => editor.schema.nodeFromJSON(json));
    // A paragraph at either end joins the text around the selection; a heading, list or table
    // goes in as the block it is.
    const open = (node?: (typeof nodes)[number]) => (node?.type.name === 'paragraph' ? 1 : 0);
    const slice = nodes.length ? new Slice(Fragment.from(nodes), open(nodes[0]), open(nodes.at(-1))) : Slice.empty;
    editor.view.dispatch(editor.state.tr.replaceRange(from, to, slice).scrollIntoView());
    editor.commands.focus();
    hide();
  };

  if (!visible) return null;

  const card = {
    background: token.colorBgElevated,
    border: `1px solid ${token.colorBorderSecondary}`,
    borderRadius: 8,
    boxShadow: token.boxShadow,
  };
  const showCard = running || result !== '';

  return (
    <div
      ref={panelRef}
      className="write-assist-panel"
      style={{ position: 'absolute', top: position.top, left: position.left, zIndex: 50 }}
    >
      {!showCard ? (
        <div
          className="flex items-center"
          style={{ ...card, gap: 2, padding: '4px 6px' }}
          role="toolbar"
          // The selection stays visible in the editor while an action is picked.
          onMouseDown={(e) => e.preventDefault()}
        >
          <Sparkles size={13} color={token.colorPrimary} style={{ marginRight: 4 }} />
          {WRITE_ACTIONS.map((a) => (
            <Tooltip key={a.key} title={a.label} mouseEnterDelay={0.3}>
              <button
                type="button"
                className="write-assist-action flex items-center whitespace-nowrap"
                style={{ gap: 4, padding: '4px 8px', fontSize: 12, color: token.colorText }}
                onClick={() => void run(a.key)}
              >
                {a.icon}
                {a.label}
              </button>
            </Tooltip>
          ))}
        </div>
      ) : (
        <div style={{ ...card, minWidth: 280, maxWidth: 480 }}>
          <div
            className="flex items-center"
            style={{
              gap: 6,
              fontSize: 12,
              color: token.colorTextSecondary,
              borderBottom: `1px solid ${token.colorBorderSecondary}`,
              padding: '6px 12px',
            }}
          >
            <Sparkles size={12} color={token.colorPrimary} />
            <span>AI 写作辅助</span>
            {running && <Loader2 size={12} color={token.colorPrimary} className="animate-spin" aria-label="生成中" />}
            {running && (
              <Button
                danger
                type="text"
                size="small"
                autoInsertSpace={false}
                icon={<CircleStop size={12} />}
                style={{ marginLeft: 'auto', height: 20, padding: '0 4px', fontSize: 11 }}
                onClick={stop}
              >
                停止
              </Button>
            )}
          </div>
          <div
            style={{ fontSize: 14, whiteSpace: 'pre-wrap', padding: '8px 12px', maxHeight: 240, overflowY: 'auto' }}
            data-testid="write-assist-result"
          >
            {running && result === '' ? (
              <span style={{ color: token.colorTextQuaternary }}>生成中...</span>
            ) : (
              <AnswerView
                content={content}
                end={running && <span className="write-assist-caret" style={{ background: token.colorPrimary }} aria-hidden />}
              />
            )}
          </div>
          {!running && result !== '' && (
            <div
              className="flex justify-end"
              style={{ gap: 8, padding: '6px 12px', borderTop: `1px solid ${token.colorBorderSecondary}` }}
            >
              <Button size="small" autoInsertSpace={false} icon={<X size={12} />} onClick={hide}>
                丢弃
              </Button>
              <Button size="small" type="primary" autoInsertSpace={false} icon={<Check size={12} />} onClick={replace}>
                替换
              </Button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
