// The chat page's turns: the conversation shown and its messages, a question, its answer as it
// streams in, and what the page shows of them until the stored answer takes over. A plain object
// that never touches React: the page's hook (useChatTurn) draws its view, tests drive it through
// its ports. One per visit of the page; `open` starts the visit and returns what ends it. The
// answers themselves outlive the visit (see answerRuns).

import type { AiMessage } from '../../api/types';
import { AnswerBlocks } from './answerBlocks';
import type { AnswerRun, AnswerRuns } from './answerRuns';
import type { AnswerStream } from './components/AiMarkdown';

export type AnswerEvent = 'ai:token' | 'ai:done' | 'ai:error';

/** The notices a turn gives. */
export interface ChatNotices {
  error(text: string): void;
  warning(text: string): void;
  /** A rejected call, its reason after `prefix`. */
  rejected(reason: unknown, prefix: string): void;
  /** A question the back end refused or could not answer. */
  sendFailed(reason: unknown): void;
}

/** Everything outside the machine that it reaches. */
export interface ChatPorts {
  listMessages(conversationId: number): Promise<AiMessage[]>;
  send(conversationId: number, question: string, useRag: boolean): Promise<unknown>;
  cancel(conversationId: number): Promise<unknown>;
  deleteConversation(conversationId: number): Promise<unknown>;
  /** Resolves to the function that stops listening. */
  listen(event: AnswerEvent, handler: (payload: unknown) => void): Promise<() => void>;
  runs: AnswerRuns;
  /** Calls `draw` at the next frame with the frame's time in milliseconds; the id cancels it. */
  requestFrame(draw: (now: number) => void): number;
  cancelFrame(id: number): void;
  notices: ChatNotices;
}

/** The answer drawn while it streams in, and after it ended until the stored one replaces it. */
export interface Streamed extends AnswerStream {
  conversationId: number;
  key: string;
  live: boolean;
  text: string;
  answer: AnswerBlocks;
}

/** One bubble of the message list. */
export interface ChatRow {
  /** A stored answer that took the place of a streamed one keeps that one's key. */
  key: string | number;
  message: AiMessage;
  /** The blocks of the message's text as cut while it streamed, so that it is not cut again. */
  known?: readonly string[];
  stream?: Streamed;
}

/** What the page draws; a new object whenever any of it changes. */
export interface ChatView {
  selectedId: number | null;
  /** The stored messages shown, and the question asked; a new array when they change. */
  messages: readonly AiMessage[];
  /** The answer drawn under the shown conversation, or null. */
  stream: Streamed | null;
  rows: readonly ChatRow[];
  /** The question box's text. */
  draft: string;
  /** An answer runs: this visit's, or one left running by an earlier visit. */
  busy: boolean;
}

/** One question and its answer while it runs. */
interface Turn {
  conversationId: number;
  /** The question as shown until the store holds it. */
  question: AiMessage;
  /** The ids of the messages stored before the question was sent; null until they are known. */
  before: Set<number> | null;
  /** Whether a list from the store holds the question. */
  stored: (list: AiMessage[]) => boolean;
  /** Set once the question goes to the back end; until then "停止" takes it back. */
  sent: boolean;
  /** Taken back before it was sent: it never is. */
  withdrawn: boolean;
  /** The answer's bubble key, kept by the stored answer that takes its place. */
  key: string;
  blocks: AnswerBlocks;
  /** What has come so far. */
  text: string;
  /** When it was last drawn. */
  drawnAt: number;
  /** The frame that draws what came since the last one; 0 when none is asked for. */
  frame: number;
  /** Resolves once the answer's command has settled; `settle` resolves it. */
  settled: Promise<void>;
  settle: () => void;
  /** Set by the first of "ai:done", "ai:error", the command settling, or leaving the page. */
  over: boolean;
  /** Whether a failure has been shown for it, so a second report of it stays silent. */
  failureShown: boolean;
  offs: (() => void)[];
}

let turnSerial = 0;

// An answer coming in is drawn at most once a frame and at most this often: every draw costs the
// page a layout, and a fast stream has more pieces than frames.
export const DRAW_GAP_MS = 50;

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

function streamRow(stream: Streamed): ChatRow {
  const message: AiMessage = { id: 0, conversation_id: stream.conversationId, role: 'assistant', content: '', references: null, created_at: '' };
  return { key: stream.key, message, stream };
}

export class ChatTurns {
  private selected: number | null = null;
  private messages: AiMessage[] = [];
  // The conversation whose stored messages `messages` are: until the selected one's have come,
  // the ones shown are another's.
  private shownFor: number | null = null;
  private streamed: Streamed | null = null;
  private draft = '';
  private turn: Turn | null = null;
  private leftover: AnswerRun | null;
  // A stored answer that took the place of a streamed one: message id to bubble key, and its
  // blocks when it is the text that came.
  private readonly bubbleKeys = new Map<number, string>();
  private readonly knownBlocks = new Map<number, readonly string[]>();
  // The answers this visit started; any other still running was left running by an earlier one.
  private readonly ownRuns = new Set<AnswerRun>();
  // Only the latest load of the messages is applied, and only to the conversation it was for.
  private messageLoad = 0;
  private visiting = false;
  private conversationsChanged: () => unknown = () => {};
  private view: ChatView;
  private readonly subscribers = new Set<() => void>();

  constructor(private readonly ports: ChatPorts) {
    this.leftover = this.leftRun();
    this.view = this.build();
  }

  /** For useSyncExternalStore. */
  readonly subscribe = (subscriber: () => void): (() => void) => {
    this.subscribers.add(subscriber);
    return () => this.subscribers.delete(subscriber);
  };

  readonly getView = (): ChatView => this.view;

  /**
   * Starts the visit; `conversationsChanged` is called when an answer may have changed the list
   * (a new title). Returns the function that ends the visit: an answer still coming goes on in
   * the back end and is found stored later, or by the page opened again, which can stop it.
   */
  open(conversationsChanged: () => unknown): () => void {
    this.visiting = true;
    this.conversationsChanged = conversationsChanged;
    const off = this.ports.runs.onEnded((run) => this.runEnded(run));
    return () => {
      off();
      this.visiting = false;
      if (this.turn) this.endTurn(this.turn);
    };
  }

  /** Shows a conversation's messages, or none. */
  select(id: number | null): void {
    if (id === this.selected) return;
    this.selected = id;
    if (id === null) {
      this.messageLoad++;
      this.messages = [];
      this.shownFor = null;
    } else {
      void this.loadMessages(id);
    }
    this.changed();
  }

  setDraft(text: string): void {
    this.draft = text;
    this.changed();
  }

  /**
   * Asks the draft in the selected conversation. Nothing while this visit's answer runs; refused,
   * with the question left in the box, while one left by an earlier visit runs. Asked after a
   * stopped answer whose command has not settled, it is shown at once and sent once that has;
   * asked before the conversation's messages have come, it is shown after them once they have.
   */
  async ask(useRag: boolean): Promise<void> {
    const question = this.draft.trim();
    const conversationId = this.selected;
    if (!question || conversationId === null || this.turn) return;
    if (this.leftRun()) {
      this.ports.notices.warning('上一个回答还没有结束，请等它结束或先停止');
      return;
    }
    const turn = this.startTurn(conversationId, question);
    try {
      if (!(await this.readyToSend(turn))) return;
      turn.sent = true;
      const call = this.ports.send(conversationId, question, useRag);
      this.ownRuns.add(this.ports.runs.track(conversationId, call));
      try {
        await call;
        // A stopped answer's part is stored after the first "ai:done"; load what is stored now.
        this.endTurn(turn);
        this.answered(conversationId);
      } catch (e) {
        this.failed(turn, e);
      }
    } finally {
      turn.settle();
    }
  }

  /**
   * Stops the answer that is coming, whichever conversation is shown, or the one left running.
   * A question still waiting for an earlier answer to end is not sent: it goes back into the box.
   */
  stop(): void {
    const turn = this.turn;
    if (turn && !turn.sent) {
      this.withdraw(turn, true);
      return;
    }
    const id = turn?.conversationId ?? this.leftover?.conversationId;
    if (id !== undefined) this.ports.cancel(id).catch(() => {});
  }

  /** Deletes a conversation; its answer is stopped and has ended in the back end before it goes. */
  async remove(id: number): Promise<void> {
    try {
      const turn = this.turn;
      if (turn && turn.conversationId === id) {
        if (turn.sent) this.ports.cancel(id).catch(() => {});
        else this.withdraw(turn, false);
        await turn.settled;
      }
      await this.ports.deleteConversation(id);
      if (this.selected === id) this.select(null);
      await this.conversationsChanged();
    } catch (e) {
      this.ports.notices.rejected(e, '删除对话失败: ');
    }
  }

  /**
   * Makes the question's turn the page's, and shows the question under its conversation's
   * messages: at once if they are shown, else once they have come.
   */
  private startTurn(conversationId: number, question: string): Turn {
    const shown = localQuestion(conversationId, question);
    const here = this.shownFor === conversationId;
    // The messages shown before the question: a stored question is a new one.
    const before = here ? new Set(this.messages.map((m) => m.id)) : null;
    if (here) {
      // A load still under way would take the question from view.
      this.messageLoad++;
      this.messages = [...this.messages, shown];
    }
    this.draft = '';
    this.streamed = null;
    let settle = () => {};
    const turn: Turn = {
      conversationId,
      question: shown,
      before,
      stored: (list) => list.some((m) => m.role === 'user' && m.content === question && turn.before !== null && !turn.before.has(m.id)),
      sent: false,
      withdrawn: false,
      key: `answer-${++turnSerial}`,
      blocks: new AnswerBlocks(),
      text: '',
      frame: 0,
      drawnAt: -Infinity,
      settled: new Promise((done) => (settle = done)),
      settle: () => settle(),
      over: false,
      failureShown: false,
      offs: [],
    };
    this.turn = turn;
    this.changed();
    return turn;
  }

  /** Waits until the turn's question may be sent; false when it was taken back meanwhile. */
  private async readyToSend(turn: Turn): Promise<boolean> {
    // An earlier answer's late events must not reach this one.
    await this.ports.runs.settled();
    if (turn.withdrawn) return false;
    // Asked before its conversation's messages came: what is stored now is what came before it.
    turn.before ??= await this.storedIds(turn.conversationId);
    if (turn.withdrawn) return false;
    await this.listenFor(turn);
    return !turn.withdrawn;
  }

  /** The ids of the conversation's stored messages; none known when they cannot be read. */
  private async storedIds(conversationId: number): Promise<Set<number>> {
    try {
      return new Set((await this.ports.listMessages(conversationId)).map((m) => m.id));
    } catch {
      return new Set();
    }
  }

  /** Takes back a question not sent yet: out of the list, and into the box if `toBox` and it is empty. */
  private withdraw(turn: Turn, toBox: boolean) {
    turn.withdrawn = true;
    this.endTurn(turn);
    // Nothing of it came: no answer bubble.
    if (this.streamed?.key === turn.key) this.streamed = null;
    this.messages = this.messages.filter((m) => m !== turn.question);
    if (toBox && !this.draft.trim()) this.draft = turn.question.content;
    this.changed();
  }

  private async listenFor(turn: Turn) {
    const listeners: [AnswerEvent, (payload: unknown) => void][] = [
      ['ai:token', (piece) => this.token(turn, piece as string)],
      ['ai:done', () => this.endTurn(turn) && this.answered(turn.conversationId)],
      ['ai:error', (text) => !turn.over && this.fail(turn, () => this.ports.notices.error(`AI 错误: ${text as string}`))],
    ];
    for (const [event, handler] of listeners) {
      try {
        const off = await this.ports.listen(event, handler);
        if (turn.over) off();
        else turn.offs.push(off);
      } catch {
        // Without the listener the answer still shows, stored, once the command settles.
      }
    }
  }

  /** One failure is reported once, by whichever of its two reports comes first. */
  private fail(turn: Turn, show: () => void) {
    this.endTurn(turn);
    if (turn.failureShown) return;
    turn.failureShown = true;
    show();
  }

  /** The turn's command failed. */
  private failed(turn: Turn, reason: unknown) {
    const { conversationId } = turn;
    const question = turn.question.content;
    // Left before it failed: the page opened again reports it where its conversation is shown.
    if (this.visiting) this.fail(turn, () => this.ports.notices.sendFailed(reason));
    // The question goes back into the box, to be sent again or changed.
    if (this.visiting && this.selected === conversationId && !this.draft.trim()) this.setDraft(question);
    // The store, now final, says what the failed turn kept: its question and the part that came.
    if (this.selected === conversationId) void this.loadMessages(conversationId, turn.stored);
    else this.dropStream(turn.key);
    this.conversationsChanged();
  }

  /** Forgets the answer drawn, if it is still the one with `key`. */
  private dropStream(key: string) {
    if (this.streamed?.key !== key) return;
    this.streamed = null;
    this.changed();
  }

  private leftRun(): AnswerRun | null {
    return this.ports.runs.running().filter((r) => !this.ownRuns.has(r)).at(-1) ?? null;
  }

  // An answer left running by an earlier visit: shown as running until it ends, then what it
  // stored is shown; its failure only where its conversation is open.
  private runEnded(run: AnswerRun) {
    if (this.ownRuns.delete(run)) return;
    this.leftover = this.leftRun();
    this.changed();
    this.conversationsChanged();
    if (this.selected !== run.conversationId) return;
    void this.loadMessages(run.conversationId);
    if (run.failed) this.ports.notices.sendFailed(run.error);
  }

  /**
   * Shows the stored messages. After a failed turn, `kept` says whether the store holds its
   * question: if not, the page keeps what it shows of the conversation (the question that was
   * refused included), without the part of the answer that came; if so, or if another's messages
   * were shown, the list shows what the store holds.
   */
  private async loadMessages(conversationId: number, kept?: (list: AiMessage[]) => boolean) {
    const ticket = ++this.messageLoad;
    try {
      const loaded = await this.ports.listMessages(conversationId);
      if (ticket !== this.messageLoad || this.selected !== conversationId) return;
      // A question still waiting for its answer stays in view until the store holds it.
      const asking = this.turn?.conversationId === conversationId ? this.turn : null;
      const list = asking && !asking.stored(loaded) ? [...loaded, asking.question] : loaded;
      const s = this.streamed;
      const ended = s && !s.live && s.conversationId === conversationId ? s : null;
      if (kept && !kept(list) && this.shownFor === conversationId) {
        if (ended) {
          this.streamed = null;
          this.changed();
        }
        return;
      }
      // An ended answer, once stored, is drawn from the list.
      const last = list.at(-1);
      if (ended && (kept || last?.role === 'assistant')) {
        if (last?.role === 'assistant') {
          this.bubbleKeys.set(last.id, ended.key);
          if (last.content === ended.text) this.knownBlocks.set(last.id, ended.answer.finish());
        }
        this.streamed = null;
      }
      for (const id of this.knownBlocks.keys()) if (!list.some((m) => m.id === id)) this.knownBlocks.delete(id);
      this.messages = list;
      this.shownFor = conversationId;
      this.changed();
    } catch (e) {
      if (ticket === this.messageLoad) this.ports.notices.rejected(e, '加载消息失败: ');
    }
  }

  private answered(conversationId: number) {
    if (this.selected === conversationId) void this.loadMessages(conversationId);
    this.conversationsChanged();
  }

  private token(turn: Turn, piece: string) {
    if (turn.over) return;
    turn.blocks.push(piece);
    turn.text += piece;
    if (!turn.frame) turn.frame = this.ports.requestFrame((now) => this.frame(turn, now));
  }

  private frame(turn: Turn, now: number) {
    turn.frame = 0;
    if (turn.over) return;
    if (now - turn.drawnAt < DRAW_GAP_MS) {
      turn.frame = this.ports.requestFrame((later) => this.frame(turn, later));
      return;
    }
    turn.drawnAt = now;
    this.draw(turn, true);
    this.changed();
  }

  /** Takes what the answer has so far as the one drawn, if the turn is still the page's. */
  private draw(turn: Turn, live: boolean) {
    if (this.turn !== turn) return;
    const { blocks } = turn;
    this.streamed = {
      conversationId: turn.conversationId,
      key: turn.key,
      blocks: blocks.done,
      count: blocks.done.length,
      growing: blocks.current(),
      live,
      text: turn.text,
      answer: blocks,
    };
  }

  /**
   * Ends a turn once; only the turn still the page's changes the view. What came of the answer
   * stays until the stored answer replaces it, or, after a failure, until the store says whether
   * it was kept. False when it had ended.
   */
  private endTurn(turn: Turn): boolean {
    if (turn.over) return false;
    turn.over = true;
    for (const off of turn.offs.splice(0)) off();
    this.ports.cancelFrame(turn.frame);
    if (this.turn === turn) {
      this.draw(turn, false);
      this.turn = null;
      this.changed();
    }
    return true;
  }

  private changed() {
    this.view = this.build();
    for (const subscriber of [...this.subscribers]) subscriber();
  }

  private build(): ChatView {
    const s = this.streamed;
    const stream = s && s.conversationId === this.selected ? s : null;
    const previous = this.view as ChatView | undefined;
    // The rows follow the messages and the stream; a keystroke in the box leaves them as they are.
    const rows =
      previous && previous.messages === this.messages && previous.stream === stream
        ? previous.rows
        : [
            ...this.messages.map((m) => ({ key: this.bubbleKeys.get(m.id) ?? m.id, message: m, known: this.knownBlocks.get(m.id) })),
            ...(stream ? [streamRow(stream)] : []),
          ];
    return {
      selectedId: this.selected,
      messages: this.messages,
      stream,
      rows,
      draft: this.draft,
      busy: this.turn !== null || this.leftover !== null,
    };
  }
}
