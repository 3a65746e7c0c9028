import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Button, Dropdown, Input, Modal, Select, Switch, Tooltip, message, theme } from 'antd';
import { BookOpen, Ellipsis, MessageSquare, PenLine, Plus, Send, Square, Trash2 } from 'lucide-react';
import {
  cancelAiGeneration,
  createAiConversation,
  deleteAiConversation,
  listAiConversations,
  listAiMessages,
  listAiModels,
  sendAiMessage,
  updateAiConversationModel,
} from '../../api/commands';
import { onBackEndEvent } from '../../api/events';
import type { AiConversation, AiMessage, AiModel } from '../../api/types';
import { errorText, type UnlistenFn } from '../../bridge';
import { EmptyState } from '../../components/EmptyState';
import { isComposing } from '../../utils/ime';
import { showError } from '../../feedback';
import { formatRelativeTime } from '../../utils/format';
import { AnswerBlocks } from './answerBlocks';
import { answersSettled, onAnswerEnded, runningAnswers, trackAnswer, type AnswerRun } from './answerRuns';
import type { AnswerStream } from './components/AiMarkdown';
import { AiMessageBubble } from './components/AiMessageBubble';

/** One question and its answer while it runs. */
interface Turn {
  conversationId: number;
  /** The answer's bubble key, kept by the stored answer that takes its place. */
  key: string;
  blocks: AnswerBlocks;
  /** What has come so far. */
  text: string;
  /** When it was last drawn. */
  drawnAt: number;
  /** The animation frame that draws what came since the last one; 0 when none is asked for. */
  frame: number;
  /** Resolves once the answer's command has settled. */
  settled: Promise<void>;
  /** Set by the first of "ai:done", "ai:error", the command settling, or leaving the page. */
  over: boolean;
  /** Whether a failure has been shown for it, so a second report of it stays silent. */
  failureShown: boolean;
  offs: UnlistenFn[];
}

/** The answer drawn while it streams in, and after it ended until the stored one replaces it. */
interface Streamed extends AnswerStream {
  conversationId: number;
  key: string;
  live: boolean;
  text: string;
  answer: AnswerBlocks;
}

let turnSerial = 0;

// An answer coming in is drawn at most once a frame and at most this often: every draw costs the
// page a layout, and a fast stream has more pieces than frames.
const DRAW_GAP_MS = 50;

function localQuestion(conversationId: number, content: string): AiMessage {
  return {
    id: Date.now(),
    conversation_id: conversationId,
    role: 'user',
    content,
    references: null,
    created_at: new Date().toISOString(),
  };
}

/** A failed send: a text with line breaks in the error dialog, any other as a short notice. */
function showSendFailure(reason: unknown) {
  const text = errorText(reason) || '未知错误';
  if (!text.includes('\n')) {
    message.error(`发送失败: ${text}`);
    return;
  }
  Modal.error({
    title: 'AI 请求失败',
    width: 520,
    content: (
      <pre
        data-ai-failure=""
        style={{
          whiteSpace: 'pre-wrap',
          wordBreak: 'break-word',
          fontFamily: 'inherit',
          margin: 0,
          maxHeight: 360,
          overflow: 'auto',
        }}
      >
        {text}
      </pre>
    ),
  });
}

export function AiChatPage() {
  const { token } = theme.useToken();
  const [conversations, setConversations] = useState<AiConversation[]>([]);
  const [models, setModels] = useState<AiModel[]>([]);
  const [selectedId, setSelectedIdState] = useState<number | null>(null);
  const [messages, setMessages] = useState<AiMessage[]>([]);
  const [input, setInput] = useState('');
  const [useRag, setUseRag] = useState(true);
  const [generating, setGenerating] = useState(false);
  const [streamed, setStreamedState] = useState<Streamed | null>(null);
  const streamedRef = useRef<Streamed | null>(null);
  // A stored answer that took the place of a streamed one keeps that one's bubble, and so its
  // drawn blocks: message id to bubble key; and, when it is the text that came, its blocks as cut
  // then, so that it is not cut again.
  const bubbleKeys = useRef(new Map<number, string>());
  const knownBlocks = useRef(new Map<number, readonly string[]>());

  const selectedRef = useRef<number | null>(null);
  const turnRef = useRef<Turn | null>(null);
  // The answers this page started; any other still running was left running by an earlier visit.
  const ownRuns = useRef(new Set<AnswerRun>());
  const leftRun = () => runningAnswers().filter((r) => !ownRuns.current.has(r)).at(-1) ?? null;
  const [leftover, setLeftover] = useState<AnswerRun | null>(leftRun);
  const mounted = useRef(true);
  // Only the latest load of the messages is applied, and only to the conversation it was for.
  const messageLoad = useRef(0);
  const endRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);

  const setStreamed = useCallback((s: Streamed | null) => {
    streamedRef.current = s;
    setStreamedState(s);
  }, []);

  const setSelectedId = (id: number | null) => {
    selectedRef.current = id;
    setSelectedIdState(id);
  };

  const loadConversations = useCallback(async () => {
    try {
      setConversations(await listAiConversations());
    } catch {
      // The list stays as it was.
    }
  }, []);

  /**
   * Shows the stored messages. After a failed turn, `kept` says whether the store holds its
   * question: if not, the page keeps what it shows (the question that was refused included),
   * without the part of the answer that came; if so, the list shows what the turn kept.
   */
  const loadMessages = useCallback(async (conversationId: number, kept?: (list: AiMessage[]) => boolean) => {
    const ticket = ++messageLoad.current;
    try {
      const list = await listAiMessages(conversationId);
      if (ticket !== messageLoad.current || selectedRef.current !== conversationId) return;
      const s = streamedRef.current;
      const ended = s && !s.live && s.conversationId === conversationId ? s : null;
      if (kept && !kept(list)) {
        if (ended) setStreamed(null);
        return;
      }
      // An ended answer, once stored, is drawn from the list.
      const last = list.at(-1);
      if (ended && (kept || last?.role === 'assistant')) {
        if (last?.role === 'assistant') {
          bubbleKeys.current.set(last.id, ended.key);
          if (last.content === ended.text) knownBlocks.current.set(last.id, ended.answer.finish());
        }
        setStreamed(null);
      }
      for (const id of knownBlocks.current.keys()) if (!list.some((m) => m.id === id)) knownBlocks.current.delete(id);
      setMessages(list);
    } catch (e) {
      if (ticket === messageLoad.current) showError(e, '加载消息失败: ');
    }
  }, [setStreamed]);

  /** Draws what the answer has so far. */
  const draw = useCallback((turn: Turn, live: boolean) => {
    if (turnRef.current !== turn) return;
    const { blocks } = turn;
    setStreamed({
      conversationId: turn.conversationId,
      key: turn.key,
      blocks: blocks.done,
      count: blocks.done.length,
      growing: blocks.current(),
      live,
      text: turn.text,
      answer: blocks,
    });
  }, [setStreamed]);

  /**
   * Ends a turn once; only the turn still shown changes the page. What came of the answer stays
   * until the stored answer replaces it, or, after a failure, until the store says whether it
   * was kept. False when it had ended.
   */
  const endTurn = useCallback(
    (turn: Turn): boolean => {
      if (turn.over) return false;
      turn.over = true;
      for (const off of turn.offs.splice(0)) off();
      cancelAnimationFrame(turn.frame);
      if (turnRef.current === turn) {
        draw(turn, false);
        turnRef.current = null;
        setGenerating(false);
      }
      return true;
    },
    [draw],
  );

  useEffect(() => {
    mounted.current = true;
    loadConversations();
    listAiModels().then(setModels, () => {});
    return () => {
      // Leaving the page: the answer goes on in the back end and is found stored later, or by
      // the page opened again, which can stop it.
      mounted.current = false;
      const turn = turnRef.current;
      if (turn) endTurn(turn);
    };
  }, [loadConversations, endTurn]);

  // An answer left running by an earlier visit: shown as running until it ends, then what it
  // stored is shown; its failure only where its conversation is open.
  useEffect(
    () =>
      onAnswerEnded((run) => {
        if (ownRuns.current.delete(run)) return;
        setLeftover(leftRun());
        loadConversations();
        if (selectedRef.current !== run.conversationId) return;
        loadMessages(run.conversationId);
        if (run.failed) showSendFailure(run.error);
      }),
    [loadConversations, loadMessages],
  );

  useEffect(() => {
    if (selectedId === null) {
      messageLoad.current++;
      setMessages([]);
    } else {
      loadMessages(selectedId);
    }
  }, [selectedId, loadMessages]);

  useEffect(() => {
    endRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'end' });
  }, [messages]);

  // An answer is drawn only under its own conversation; while it comes, its end stays in view,
  // a jump a draw.
  const shownStream = streamed && streamed.conversationId === selectedId ? streamed : null;
  useLayoutEffect(() => {
    const area = areaRef.current;
    if (shownStream && area) area.scrollTop = area.scrollHeight;
  }, [shownStream]);

  const newConversation = async () => {
    try {
      const created = await createAiConversation();
      await loadConversations();
      setSelectedId(created.id);
    } catch (e) {
      showError(e, '创建对话失败: ');
    }
  };

  const removeConversation = async (id: number) => {
    try {
      // Its answer is stopped and has ended in the back end before the conversation goes.
      const turn = turnRef.current;
      if (turn && turn.conversationId === id) {
        cancelAiGeneration(id).catch(() => {});
        await turn.settled;
      }
      await deleteAiConversation(id);
      if (selectedRef.current === id) setSelectedId(null);
      await loadConversations();
    } catch (e) {
      showError(e, '删除对话失败: ');
    }
  };

  const switchModel = async (conversationId: number, modelId: number) => {
    try {
      await updateAiConversationModel(conversationId, modelId);
      setConversations((list) => list.map((c) => (c.id === conversationId ? { ...c, model_id: modelId } : c)));
    } catch (e) {
      showError(e, '切换模型失败: ');
    }
  };

  const answered = (conversationId: number) => {
    if (selectedRef.current === conversationId) loadMessages(conversationId);
    loadConversations();
  };

  const send = async () => {
    const question = input.trim();
    const conversationId = selectedRef.current;
    if (!question || conversationId === null || turnRef.current) return;
    // Never kept to be sent once that answer ends: the question stays in the box.
    if (leftRun()) {
      message.warning('上一个回答还没有结束，请等它结束或先停止');
      return;
    }
    // The messages shown before the question: after a failure, a stored question is a new one.
    const before = new Set(messages.map((m) => m.id));
    const keptQuestion = (list: AiMessage[]) => list.some((m) => m.role === 'user' && m.content === question && !before.has(m.id));
    // A load still under way would take the question from view.
    messageLoad.current++;
    setInput('');
    setGenerating(true);
    setStreamed(null);
    setMessages((list) => [...list, localQuestion(conversationId, question)]);

    let settle = () => {};
    const turn: Turn = {
      conversationId,
      key: `answer-${++turnSerial}`,
      blocks: new AnswerBlocks(),
      text: '',
      frame: 0,
      drawnAt: -Infinity,
      settled: new Promise((done) => (settle = done)),
      over: false,
      failureShown: false,
      offs: [],
    };
    turnRef.current = turn;
    const frame = (now: number) => {
      turn.frame = 0;
      if (turn.over) return;
      if (now - turn.drawnAt < DRAW_GAP_MS) {
        turn.frame = requestAnimationFrame(frame);
        return;
      }
      turn.drawnAt = now;
      draw(turn, true);
    };
    const token = (piece: string) => {
      if (turn.over) return;
      turn.blocks.push(piece);
      turn.text += piece;
      if (!turn.frame) turn.frame = requestAnimationFrame(frame);
    };
    /** One failure is reported once, by whichever of its two reports comes first. */
    const fail = (show: () => void) => {
      endTurn(turn);
      if (turn.failureShown) return;
      turn.failureShown = true;
      show();
    };

    // An earlier answer's late events must not reach this one.
    await answersSettled();
    const listeners: [Parameters<typeof onBackEndEvent>[0], (payload: never) => void][] = [
      ['ai:token', token],
      ['ai:done', () => endTurn(turn) && answered(conversationId)],
      ['ai:error', (text: string) => !turn.over && fail(() => message.error(`AI 错误: ${text}`))],
    ];
    for (const [event, handler] of listeners) {
      try {
        const off = await onBackEndEvent(event, handler as (payload: unknown) => void);
        if (turn.over) off();
        else turn.offs.push(off);
      } catch {
        // Without the listener the answer still shows, stored, once the command settles.
      }
    }

    const call = sendAiMessage(conversationId, question, useRag);
    ownRuns.current.add(trackAnswer(conversationId, call));
    try {
      await call;
      // A stopped answer's part is stored after the first "ai:done"; load what is stored now.
      endTurn(turn);
      answered(conversationId);
    } catch (e) {
      // Left before it failed: the page opened again reports it where its conversation is shown.
      if (mounted.current) fail(() => showSendFailure(e));
      // The question goes back into the box, to be sent again or changed.
      if (mounted.current && selectedRef.current === conversationId) setInput((now) => (now.trim() ? now : question));
      // The store, now final, says what the failed turn kept: its question and the part that came.
      if (selectedRef.current === conversationId) loadMessages(conversationId, keptQuestion);
      else if (streamedRef.current?.key === turn.key) setStreamed(null);
      loadConversations();
    } finally {
      settle();
    }
  };

  /** Stops the answer that is coming, whichever conversation is shown, or the one left running. */
  const stop = () => {
    const id = turnRef.current?.conversationId ?? leftover?.conversationId;
    if (id !== undefined) cancelAiGeneration(id).catch(() => {});
  };
  const busy = generating || leftover !== null;

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey || isComposing(e)) return;
    e.preventDefault();
    send();
  };

  const selected = conversations.find((c) => c.id === selectedId);
  const rows = messages.map((m) => (
    <AiMessageBubble key={bubbleKeys.current.get(m.id) ?? m.id} message={m} known={knownBlocks.current.get(m.id)} />
  ));
  if (shownStream) {
    rows.push(
      <AiMessageBubble
        key={shownStream.key}
        message={{ id: 0, conversation_id: shownStream.conversationId, role: 'assistant', content: '', references: null, created_at: '' }}
        stream={shownStream}
      />,
    );
  }

  return (
    <div className="flex" style={{ height: 'calc(100% + 48px)', margin: -24 }} data-page="AiChatPage">
      <aside
        className="flex shrink-0 flex-col"
        style={{ width: 240, background: token.colorBgContainer, borderRight: `1px solid ${token.colorBorderSecondary}` }}
      >
        <div style={{ padding: 12 }}>
          <Button type="primary" block icon={<Plus size={16} />} onClick={newConversation}>
            新对话
          </Button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto" style={{ padding: '0 8px 8px' }}>
          {conversations.length === 0 ? (
            <div className="text-center" style={{ marginTop: 24, fontSize: 12, color: token.colorTextTertiary }}>
              暂无对话
            </div>
          ) : (
            conversations.map((c) => (
              <div
                key={c.id}
                data-conversation-id={c.id}
                className="group flex cursor-pointer items-center gap-2"
                style={{
                  padding: '8px 8px 8px 10px',
                  borderRadius: token.borderRadius,
                  marginBottom: 2,
                  background: c.id === selectedId ? token.colorPrimaryBg : undefined,
                }}
                onClick={() => setSelectedId(c.id)}
              >
                <MessageSquare size={15} className="shrink-0" style={{ color: token.colorTextSecondary }} />
                <div className="min-w-0 flex-1">
                  <div className="truncate" style={{ fontSize: 13, color: token.colorText }}>
                    {c.title}
                  </div>
                  <div style={{ fontSize: 11, color: token.colorTextTertiary }}>{formatRelativeTime(c.updated_at)}</div>
                </div>
                <span onClick={(e) => e.stopPropagation()} className="opacity-0 group-hover:opacity-100">
                  <Dropdown
                    trigger={['click']}
                    menu={{
                      items: [{ key: 'delete', danger: true, icon: <Trash2 size={14} />, label: '删除' }],
                      onClick: ({ domEvent }) => {
                        domEvent.stopPropagation();
                        removeConversation(c.id);
                      },
                    }}
                  >
                    <Button type="text" size="small" icon={<Ellipsis size={16} />} aria-label="对话操作" />
                  </Dropdown>
                </span>
              </div>
            ))
          )}
        </div>
      </aside>

      <section className="flex min-w-0 flex-1 flex-col">
        {selectedId === null ? (
          <div className="flex flex-1 items-center justify-center" style={{ background: token.colorBgLayout }}>
            <EmptyState description="选择或创建一个对话开始 AI 问答" actionText="开始新对话" onAction={newConversation} />
          </div>
        ) : (
          <>
            <header
              className="flex shrink-0 items-center justify-between gap-3"
              style={{ padding: '10px 16px', background: token.colorBgContainer, borderBottom: `1px solid ${token.colorBorderSecondary}` }}
            >
              <div className="flex min-w-0 items-center gap-3">
                <span className="truncate" style={{ fontWeight: 600, fontSize: 15, color: token.colorText }} data-conversation-title="">
                  {selected?.title || '对话'}
                </span>
                <Tooltip title="切换当前会话使用的 AI 模型">
                  <Select
                    size="small"
                    style={{ width: 180 }}
                    placeholder="选择模型"
                    value={selected?.model_id}
                    disabled={busy || models.length === 0}
                    options={models.map((m) => ({ value: m.id, label: m.is_default ? `${m.name} (默认)` : m.name }))}
                    onChange={(modelId: number) => switchModel(selectedId, modelId)}
                  />
                </Tooltip>
              </div>
              <Tooltip title="启用 RAG：搜索相关笔记作为上下文">
                <span className="flex shrink-0 items-center gap-2" style={{ color: token.colorTextSecondary }}>
                  <BookOpen size={16} />
                  <Switch size="small" checked={useRag} onChange={setUseRag} aria-label="启用 RAG" />
                </span>
              </Tooltip>
            </header>

            <div
              ref={areaRef}
              className="min-h-0 flex-1 overflow-y-auto"
              style={{ padding: 16, background: token.colorBgLayout }}
              data-message-area=""
            >
              {rows.length === 0 ? (
                <div className="flex h-full flex-col items-center justify-center gap-3" style={{ color: token.colorTextTertiary }}>
                  <PenLine size={40} />
                  <span style={{ fontSize: 13 }}>输入问题开始对话，AI 会参考你的笔记内容回答</span>
                </div>
              ) : (
                <>
                  {rows}
                  <div ref={endRef} />
                </>
              )}
            </div>

            <footer
              className="flex shrink-0 items-end gap-2"
              style={{ padding: '12px 16px', background: token.colorBgContainer, borderTop: `1px solid ${token.colorBorderSecondary}` }}
            >
              <Input.TextArea
                value={input}
                onChange={(e) => setInput(e.target.value)}
                onKeyDown={onKeyDown}
                autoSize={{ minRows: 1, maxRows: 4 }}
                placeholder="输入问题… (Enter 发送，Shift+Enter 换行)"
                disabled={busy}
              />
              {busy ? (
                <Button danger autoInsertSpace={false} icon={<Square size={14} />} onClick={stop}>
                  停止
                </Button>
              ) : (
                <Button type="primary" autoInsertSpace={false} icon={<Send size={14} />} disabled={!input.trim()} onClick={send}>
                  发送
                </Button>
              )}
            </footer>
          </>
        )}
      </section>
    </div>
  );
}
