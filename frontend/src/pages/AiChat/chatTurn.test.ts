import { describe, expect, it } from 'vitest';
import type { AiMessage } from '../../api/types';
import { AnswerRuns } from './answerRuns';
import { ChatTurns, DRAW_GAP_MS, type AnswerEvent, type ChatPorts } from './chatTurn';

function deferred() {
  let resolve!: (v?: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

/** Lets every promise chain under way run to its end (the rig answers without timers). */
const settle = () => new Promise((done) => setTimeout(done, 0));

/**
 * The machine's outside world: a store of messages, answers held until the test settles them,
 * the event listeners, the frames asked for, and what the machine said.
 */
class Rig {
  readonly runs = new AnswerRuns();
  readonly stored: Record<number, AiMessage[]> = { 1: [], 2: [] };
  /** Whether a question is stored as it is sent, as the back end does unless it refuses it at once. */
  storesQuestion = true;
  readonly asked: { conversationId: number; question: string; useRag: boolean; answer: ReturnType<typeof deferred> }[] = [];
  readonly cancelled: number[] = [];
  readonly deleted: number[] = [];
  readonly said: string[] = [];
  /** The conversations whose messages were loaded, in order. */
  readonly loads: number[] = [];
  /** When set, loads wait for `releaseLoads`. */
  holdLoads = false;
  private readonly heldLoads: (() => void)[] = [];
  reloads = 0;
  private readonly listeners = new Map<AnswerEvent, Set<(payload: unknown) => void>>();
  private readonly frames = new Map<number, (now: number) => void>();
  private nextFrame = 1;
  private clock = 0;
  private nextId = 100;

  message(conversationId: number, role: 'user' | 'assistant', content: string): AiMessage {
    return { id: ++this.nextId, conversation_id: conversationId, role, content, references: null, created_at: '' };
  }

  ports(): ChatPorts {
    return {
      listMessages: (id) => {
        this.loads.push(id);
        const list = [...this.stored[id]];
        if (!this.holdLoads) return Promise.resolve(list);
        return new Promise((done) => this.heldLoads.push(() => done(list)));
      },
      send: (conversationId, question, useRag) => {
        const answer = deferred();
        this.asked.push({ conversationId, question, useRag, answer });
        if (this.storesQuestion) this.stored[conversationId].push(this.message(conversationId, 'user', question));
        return answer.promise;
      },
      cancel: async (id) => void this.cancelled.push(id),
      deleteConversation: async (id) => void this.deleted.push(id),
      listen: async (event, handler) => {
        const set = this.listeners.get(event) ?? new Set();
        this.listeners.set(event, set);
        set.add(handler);
        return () => set.delete(handler);
      },
      runs: this.runs,
      requestFrame: (draw) => {
        this.frames.set(this.nextFrame, draw);
        return this.nextFrame++;
      },
      cancelFrame: (id) => this.frames.delete(id),
      notices: {
        error: (text) => this.said.push(`error:${text}`),
        warning: (text) => this.said.push(`warning:${text}`),
        rejected: (reason, prefix) => this.said.push(`rejected:${prefix}${String(reason)}`),
        sendFailed: (reason) => this.said.push(`failed:${String(reason)}`),
      },
    };
  }

  emit(event: AnswerEvent, payload: unknown) {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listening(event: AnswerEvent): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Runs the frames asked for, `after` milliseconds after the last. */
  frame(after = 1000) {
    this.clock += after;
    const due = [...this.frames.values()];
    this.frames.clear();
    for (const draw of due) draw(this.clock);
  }

  /** Answers the held loads with what was stored when each was asked, in `order` (indexes in the order asked), or all as asked. */
  releaseLoads(order?: number[]) {
    const held = this.heldLoads.splice(0);
    for (const at of order ?? held.keys()) held[at]();
  }

  /** Opens a visit of the page, showing `conversation`. */
  async visit(conversation: number | null = 1) {
    const chat = new ChatTurns(this.ports());
    const leave = chat.open(() => this.reloads++);
    chat.select(conversation);
    await settle();
    return { chat, leave };
  }
}

async function ask(chat: ChatTurns, question: string) {
  chat.setDraft(question);
  void chat.ask(true);
  await settle();
}

/** The bubbles shown: "role:text", a streamed answer as "answer:" ("answer…:" while it comes). */
function rows(chat: ChatTurns): string[] {
  return chat.getView().rows.map((r) => (r.stream ? `${r.stream.live ? 'answer…' : 'answer'}:${r.stream.text}` : `${r.message.role}:${r.message.content}`));
}

describe('an answer streaming in', () => {
  it('is drawn at a frame, at most once a gap; the stored answer takes over its bubble and its blocks', async () => {
    const rig = new Rig();
    const { chat } = await rig.visit();
    await ask(chat, '  分段 ');
    expect(rig.asked.map(({ conversationId, question, useRag }) => [conversationId, question, useRag])).toEqual([[1, '分段', true]]);
    expect(chat.getView()).toMatchObject({ draft: '', busy: true });
    expect(rows(chat)).toEqual(['user:分段']);

    rig.emit('ai:token', '第一段\n\n第二');
    expect(rows(chat)).toEqual(['user:分段']);
    rig.frame();
    expect(rows(chat)).toEqual(['user:分段', 'answer…:第一段\n\n第二']);
    rig.emit('ai:token', '段');
    rig.frame(DRAW_GAP_MS - 1);
    expect(rows(chat)).toEqual(['user:分段', 'answer…:第一段\n\n第二']);
    rig.frame(1);
    expect(rows(chat)).toEqual(['user:分段', 'answer…:第一段\n\n第二段']);
    const streamKey = chat.getView().rows[1].key;

    rig.stored[1].push(rig.message(1, 'assistant', '第一段\n\n第二段'));
    rig.emit('ai:done', 1);
    // Ended, it stays drawn until the stored one is there.
    expect(rows(chat)).toEqual(['user:分段', 'answer:第一段\n\n第二段']);
    expect(chat.getView().busy).toBe(false);
    expect((['ai:token', 'ai:done', 'ai:error'] as const).map((e) => rig.listening(e))).toEqual([0, 0, 0]);
    await settle();
    expect(rows(chat)).toEqual(['user:分段', 'assistant:第一段\n\n第二段']);
    const stored = chat.getView().rows[1];
    expect(stored.key).toBe(streamKey);
    expect(stored.known).toEqual(['第一段', '第二段']);
    expect(rig.reloads).toBe(1);
  });

  it('a keystroke in the box leaves the rows as they were', async () => {
    const rig = new Rig();
    rig.stored[1] = [rig.message(1, 'user', '问'), rig.message(1, 'assistant', '答')];
    const { chat } = await rig.visit();
    const before = chat.getView();
    chat.setDraft('新');
    expect(chat.getView()).not.toBe(before);
    expect(chat.getView().rows).toBe(before.rows);
    expect(chat.getView().messages).toBe(before.messages);
  });
});

type Step = (rig: Rig, chat: ChatTurns, answer: ReturnType<typeof deferred>) => void;
const token: (text: string) => Step = (text) => (rig) => {
  rig.emit('ai:token', text);
  rig.frame();
};
const done: Step = (rig) => rig.emit('ai:done', 1);
const error: Step = (rig) => rig.emit('ai:error', 'reset');
const stop: Step = (_rig, chat) => chat.stop();
const rejected: Step = (_rig, _chat, answer) => answer.reject('流读取错误: reset');

describe('events out of order', () => {
  it.each([
    { name: 'a second "ai:done" loads nothing more', steps: [token('半'), done, done], loads: 1, said: [], cancelled: [] },
    { name: 'a piece after "ai:done" is not drawn', steps: [token('半'), done, token('后')], loads: 1, said: [], cancelled: [] },
    { name: '"ai:error" after "ai:done" says nothing', steps: [token('半'), done, error], loads: 1, said: [], cancelled: [] },
    { name: '"ai:done" after "ai:error" loads nothing', steps: [token('半'), error, done], loads: 0, said: ['error:AI 错误: reset'], cancelled: [] },
    { name: 'the rejection after "ai:error" is not reported again', steps: [token('半'), error, rejected], loads: 1, said: ['error:AI 错误: reset'], cancelled: [] },
    { name: '"ai:error" after the rejection is not reported', steps: [token('半'), rejected, error], loads: 1, said: ['failed:流读取错误: reset'], cancelled: [] },
    { name: 'stopped, an "ai:error" before its "ai:done" is reported', steps: [token('半'), stop, error], loads: 0, said: ['error:AI 错误: reset'], cancelled: [1] },
    { name: 'stopped, an "ai:error" after its "ai:done" says nothing', steps: [token('半'), stop, done, error], loads: 1, said: [], cancelled: [1] },
    { name: 'a stop after the end stops nothing', steps: [token('半'), done, stop], loads: 1, said: [], cancelled: [] },
  ])('$name', async ({ steps, loads, said, cancelled }) => {
    const rig = new Rig();
    const { chat } = await rig.visit();
    await ask(chat, '问题');
    const loadsBefore = rig.loads.length;
    for (const step of steps) {
      step(rig, chat, rig.asked[0].answer);
      await settle();
    }
    expect(rig.loads.length - loadsBefore).toBe(loads);
    expect(rig.said).toEqual(said);
    expect(rig.cancelled).toEqual(cancelled);
    // Whatever came after the end, what was drawn is what came before it.
    const answer = rows(chat).filter((r) => r.startsWith('answer'));
    expect(answer.every((r) => r === 'answer:半')).toBe(true);
    expect(chat.getView().busy).toBe(false);
  });
});

describe('failures of an answer', () => {
  it.each([
    {
      name: 'refused before its question was stored: the question stays, back in the box',
      storesQuestion: false,
      stored: null,
      typed: '',
      shown: ['user:问题'],
      draft: '问题',
      known: undefined,
    },
    {
      name: 'broken with its part stored, marked as cut off: the part shows in the bubble it came in',
      storesQuestion: true,
      stored: '断开前的\n\n部分\n\n（回答不完整）',
      typed: '',
      shown: ['user:问题', 'assistant:断开前的\n\n部分\n\n（回答不完整）'],
      draft: '问题',
      known: undefined,
    },
    {
      name: 'broken with its part stored as it came: its blocks are not cut again',
      storesQuestion: true,
      stored: '断开前的\n\n部分',
      typed: '',
      shown: ['user:问题', 'assistant:断开前的\n\n部分'],
      draft: '问题',
      known: ['断开前的', '部分'],
    },
    {
      name: 'a question typed once the error showed stays in the box',
      storesQuestion: true,
      stored: null,
      typed: '另一个',
      shown: ['user:问题'],
      draft: '另一个',
      known: undefined,
    },
  ])('$name', async ({ storesQuestion, stored, typed, shown, draft, known }) => {
    const rig = new Rig();
    rig.storesQuestion = storesQuestion;
    const { chat } = await rig.visit();
    await ask(chat, '问题');
    token('断开前的\n\n部分')(rig, chat, rig.asked[0].answer);
    const streamKey = chat.getView().rows.at(-1)!.key;
    error(rig, chat, rig.asked[0].answer);
    // Until the store says, the part stays.
    expect(rows(chat)).toEqual(['user:问题', 'answer:断开前的\n\n部分']);
    if (typed) chat.setDraft(typed);
    if (stored) rig.stored[1].push(rig.message(1, 'assistant', stored));
    rig.asked[0].answer.reject('流读取错误: reset');
    await settle();
    expect(rig.said).toEqual(['error:AI 错误: reset']);
    expect(rows(chat)).toEqual(shown);
    expect(chat.getView().draft).toBe(draft);
    if (stored) {
      expect(chat.getView().rows[1].key).toBe(streamKey);
      expect(chat.getView().rows[1].known).toEqual(known);
    }
  });

  it('a failure after an earlier one keeps both questions when neither was stored', async () => {
    const rig = new Rig();
    rig.storesQuestion = false;
    rig.stored[1] = [rig.message(1, 'user', '旧问题'), rig.message(1, 'assistant', '旧回答')];
    const { chat } = await rig.visit();
    for (const [i, question] of ['第一次', '第二次'].entries()) {
      await ask(chat, question);
      rig.asked[i].answer.reject('API 请求失败: refused');
      await settle();
    }
    expect(rig.said).toEqual(['failed:API 请求失败: refused', 'failed:API 请求失败: refused']);
    expect(rows(chat)).toEqual(['user:旧问题', 'assistant:旧回答', 'user:第一次', 'user:第二次']);
  });
});

describe('switching conversations', () => {
  it('an answer is drawn only under its own conversation, goes on growing there, and is stopped from another', async () => {
    const rig = new Rig();
    rig.stored[2] = [rig.message(2, 'user', '周报问题'), rig.message(2, 'assistant', '周报回答')];
    const { chat } = await rig.visit();
    await ask(chat, '长回答');
    token('前半')(rig, chat, rig.asked[0].answer);
    chat.select(2);
    await settle();
    token('后半')(rig, chat, rig.asked[0].answer);
    expect(rows(chat)).toEqual(['user:周报问题', 'assistant:周报回答']);
    expect(chat.getView().stream).toBeNull();
    expect(chat.getView().busy).toBe(true);
    chat.stop();
    await settle();
    expect(rig.cancelled).toEqual([1]);

    chat.select(1);
    await settle();
    expect(rows(chat)).toEqual(['user:长回答', 'answer…:前半后半']);
    rig.stored[1].push(rig.message(1, 'assistant', '前半后半'));
    done(rig, chat, rig.asked[0].answer);
    await settle();
    expect(rows(chat)).toEqual(['user:长回答', 'assistant:前半后半']);
  });

  it('only the latest load of the messages is applied, and only while its conversation is shown', async () => {
    const rig = new Rig();
    rig.stored[1] = [rig.message(1, 'user', '一的问题')];
    rig.stored[2] = [rig.message(2, 'user', '二的问题')];
    const { chat } = await rig.visit(null);
    rig.holdLoads = true;
    chat.select(1);
    chat.select(2);
    rig.stored[1].push(rig.message(1, 'assistant', '一的回答'));
    chat.select(1);
    // The latest first, then the one for a conversation left, then the earlier one for this.
    rig.releaseLoads([2, 1, 0]);
    await settle();
    expect(rows(chat)).toEqual(['user:一的问题', 'assistant:一的回答']);
  });

  it.each([
    { name: 'it waits there for them', away: false, shown: ['user:二的问题', 'user:新问题'] },
    { name: 'another shown before they came keeps its own', away: true, shown: ['user:一的问题', 'assistant:一的回答'] },
  ])('a question asked before the messages of the conversation switched to have come belongs to that one: $name', async ({ away, shown }) => {
    const rig = new Rig();
    rig.stored[1] = [rig.message(1, 'user', '一的问题'), rig.message(1, 'assistant', '一的回答')];
    rig.stored[2] = [rig.message(2, 'user', '二的问题')];
    const { chat } = await rig.visit();
    rig.holdLoads = true;
    chat.select(2);
    await ask(chat, '新问题');
    expect(rows(chat)).not.toContain('user:新问题');
    if (away) chat.select(1);
    rig.holdLoads = false;
    rig.releaseLoads();
    await settle();
    expect(rig.asked.map((a) => [a.conversationId, a.question])).toEqual([[2, '新问题']]);
    expect(rows(chat)).toEqual(shown);

    // Its answer comes under it, and it shows under no other conversation.
    chat.select(2);
    await settle();
    token('答')(rig, chat, rig.asked[0].answer);
    rig.stored[2].push(rig.message(2, 'assistant', '答'));
    done(rig, chat, rig.asked[0].answer);
    await settle();
    expect(rows(chat)).toEqual(['user:二的问题', 'user:新问题', 'assistant:答']);
    chat.select(1);
    await settle();
    expect(rows(chat)).toEqual(['user:一的问题', 'assistant:一的回答']);
  });

  it('a failed answer of a conversation no longer shown leaves nothing of its part, and its question out of that box', async () => {
    const rig = new Rig();
    const { chat } = await rig.visit();
    await ask(chat, '问题');
    token('半')(rig, chat, rig.asked[0].answer);
    chat.select(2);
    await settle();
    const loadsBefore = rig.loads.length;
    rig.asked[0].answer.reject('API 请求失败: refused');
    await settle();
    expect(rig.said).toEqual(['failed:API 请求失败: refused']);
    expect(rig.loads.length).toBe(loadsBefore);
    expect(chat.getView().draft).toBe('');
    chat.select(1);
    await settle();
    expect(rows(chat)).toEqual(['user:问题']);
  });
});

describe('a question while another answer runs', () => {
  it("while this visit's answer runs, it is not sent and stays in the box", async () => {
    const rig = new Rig();
    const { chat } = await rig.visit();
    await ask(chat, '第一个');
    await ask(chat, '第二个');
    expect(rig.asked).toHaveLength(1);
    expect(chat.getView().draft).toBe('第二个');
    expect(rig.said).toEqual([]);
  });

  it('after a stopped answer whose command has not settled, it shows at once and is sent once that has', async () => {
    const rig = new Rig();
    const { chat } = await rig.visit();
    await ask(chat, '第一个');
    token('一半')(rig, chat, rig.asked[0].answer);
    stop(rig, chat, rig.asked[0].answer);
    done(rig, chat, rig.asked[0].answer);
    await settle();
    expect(chat.getView().busy).toBe(false);

    await ask(chat, '第二个');
    expect(rows(chat).at(-1)).toBe('user:第二个');
    expect(chat.getView().busy).toBe(true);
    expect(rig.asked).toHaveLength(1);
    // The stopped answer's late "ai:done" finds nobody listening.
    expect(rig.listening('ai:done')).toBe(0);
    rig.stored[1].push(rig.message(1, 'assistant', '一半'));
    done(rig, chat, rig.asked[0].answer);
    rig.asked[0].answer.resolve();
    await settle();
    expect(rig.asked.map((a) => a.question)).toEqual(['第一个', '第二个']);
    expect(rig.listening('ai:done')).toBe(1);
    expect(chat.getView().busy).toBe(true);
    // The earlier answer's stored part is shown; the question waiting to be answered stays.
    expect(rows(chat)).toEqual(['user:第一个', 'assistant:一半', 'user:第二个']);
  });
});

describe('a question waiting for a stopped answer to end', () => {
  /** Asks, stops and ends the first answer, its command not settled, then asks the second. */
  async function waiting(rig: Rig) {
    const visit = await rig.visit();
    await ask(visit.chat, '第一个');
    token('一半')(rig, visit.chat, rig.asked[0].answer);
    stop(rig, visit.chat, rig.asked[0].answer);
    done(rig, visit.chat, rig.asked[0].answer);
    await settle();
    await ask(visit.chat, '第二个');
    expect(visit.chat.getView().busy).toBe(true);
    return visit;
  }

  /** The stopped answer's command settles, its part stored. */
  async function firstEnds(rig: Rig) {
    rig.stored[1].push(rig.message(1, 'assistant', '一半'));
    rig.emit('ai:done', 1);
    rig.asked[0].answer.resolve();
    await settle();
  }

  it('"停止" takes it back into the box: it is sent neither when that answer ends nor after leaving', async () => {
    const rig = new Rig();
    const { chat, leave } = await waiting(rig);
    chat.stop();
    await settle();
    expect(chat.getView()).toMatchObject({ busy: false, draft: '第二个' });
    expect(rows(chat)).not.toContain('user:第二个');
    // Nothing of it reached the back end: the only stop was the first answer's.
    expect(rig.cancelled).toEqual([1]);
    await firstEnds(rig);
    expect(rows(chat)).toEqual(['user:第一个', 'assistant:一半']);
    leave();
    await settle();
    expect(rig.asked.map((a) => a.question)).toEqual(['第一个']);
    expect((['ai:token', 'ai:done', 'ai:error'] as const).map((e) => rig.listening(e))).toEqual([0, 0, 0]);
  });

  it('asked again from the box, it is sent once that answer has ended', async () => {
    const rig = new Rig();
    const { chat } = await waiting(rig);
    chat.stop();
    await settle();
    void chat.ask(true);
    await settle();
    expect(rows(chat).at(-1)).toBe('user:第二个');
    await firstEnds(rig);
    expect(rig.asked.map((a) => a.question)).toEqual(['第一个', '第二个']);
    expect(rows(chat)).toEqual(['user:第一个', 'assistant:一半', 'user:第二个']);
  });

  it('deleting its conversation: it is not sent, and the conversation goes once that answer has ended', async () => {
    const rig = new Rig();
    const { chat } = await waiting(rig);
    void chat.remove(1);
    await settle();
    expect(rig.deleted).toEqual([]);
    await firstEnds(rig);
    expect(rig.deleted).toEqual([1]);
    expect(rig.asked.map((a) => a.question)).toEqual(['第一个']);
    expect(chat.getView()).toMatchObject({ selectedId: null, busy: false });
  });
});

describe('an answer left running by an earlier visit', () => {
  it('is shown as running, refuses a question with a notice, and is stopped from any conversation', async () => {
    const rig = new Rig();
    const first = await rig.visit();
    await ask(first.chat, '离开前的问题');
    token('丙段')(rig, first.chat, rig.asked[0].answer);
    first.leave();
    expect((['ai:token', 'ai:done', 'ai:error'] as const).map((e) => rig.listening(e))).toEqual([0, 0, 0]);

    const { chat } = await rig.visit(2);
    expect(chat.getView().busy).toBe(true);
    await ask(chat, '回来后的问题');
    expect(rig.said).toEqual(['warning:上一个回答还没有结束，请等它结束或先停止']);
    expect(rig.asked).toHaveLength(1);
    expect(chat.getView().draft).toBe('回来后的问题');
    chat.stop();
    await settle();
    expect(rig.cancelled).toEqual([1]);

    rig.asked[0].answer.resolve();
    await settle();
    expect(chat.getView().busy).toBe(false);
    await ask(chat, '回来后的问题');
    expect(rig.asked.map((a) => a.question)).toEqual(['离开前的问题', '回来后的问题']);
  });

  it.each([
    { shown: 1, failed: true, said: ['failed:API 请求失败: refused'], shows: ['user:离开前的问题', 'assistant:丙段'] },
    { shown: 2, failed: true, said: [], shows: [] },
    { shown: 1, failed: false, said: [], shows: ['user:离开前的问题', 'assistant:丙段'] },
  ])('ending while conversation $shown is shown (failed: $failed): reported and shown only under its own', async ({ shown, failed, said, shows }) => {
    const rig = new Rig();
    const first = await rig.visit();
    await ask(first.chat, '离开前的问题');
    first.leave();
    const { chat } = await rig.visit(shown);
    const reloads = rig.reloads;
    rig.stored[1].push(rig.message(1, 'assistant', '丙段'));
    if (failed) rig.asked[0].answer.reject('API 请求失败: refused');
    else rig.asked[0].answer.resolve();
    await settle();
    expect(rig.said).toEqual(said);
    expect(rows(chat)).toEqual(shows);
    expect(rig.reloads).toBeGreaterThan(reloads);
    expect(chat.getView().busy).toBe(false);
  });
});

describe('a visit that was left', () => {
  it('says nothing of an answer that ends after it', async () => {
    const rig = new Rig();
    const first = await rig.visit();
    first.leave();
    const { chat } = await rig.visit();
    await ask(chat, '问题');
    rig.asked[0].answer.reject('API 请求失败: refused');
    await settle();
    expect(rig.said).toEqual(['failed:API 请求失败: refused']);
  });

  it('leaves nothing listening of a question that waited for an earlier answer', async () => {
    const rig = new Rig();
    const { chat, leave } = await rig.visit();
    await ask(chat, '第一个');
    stop(rig, chat, rig.asked[0].answer);
    done(rig, chat, rig.asked[0].answer);
    await ask(chat, '第二个');
    leave();
    rig.asked[0].answer.resolve();
    await settle();
    expect(rig.asked.map((a) => a.question)).toEqual(['第一个', '第二个']);
    expect((['ai:token', 'ai:done', 'ai:error'] as const).map((e) => rig.listening(e))).toEqual([0, 0, 0]);
  });
});

describe('deleting a conversation', () => {
  it('while it answers: the answer is stopped and has ended before the conversation goes', async () => {
    const rig = new Rig();
    const { chat } = await rig.visit();
    await ask(chat, '要删掉的');
    void chat.remove(1);
    await settle();
    expect(rig.cancelled).toEqual([1]);
    expect(rig.deleted).toEqual([]);
    rig.asked[0].answer.resolve();
    await settle();
    expect(rig.deleted).toEqual([1]);
    expect(chat.getView().selectedId).toBeNull();
    expect(rig.said).toEqual([]);
  });

  it('another one while one answers: nothing is stopped, the shown one stays', async () => {
    const rig = new Rig();
    const { chat } = await rig.visit();
    await ask(chat, '还在答');
    await chat.remove(2);
    expect(rig.cancelled).toEqual([]);
    expect(rig.deleted).toEqual([2]);
    expect(chat.getView()).toMatchObject({ selectedId: 1, busy: true });
  });
});
