import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { message, Modal } from 'antd';
import type { AiConversation, AiMessage, AiModel } from '../../api/types';
import { useTransport } from '../../bridge';
import { FakeShell, Reject, settle } from '../../test/fakeShell';
import { renderWithRouter } from '../../test/renderWithRouter';
import { AiChatPage } from './AiChatPage';

let shell: FakeShell;
let conversations: AiConversation[];
let stored: Record<number, AiMessage[]>;
let models: AiModel[];

const conversation = (id: number, title: string, model_id = 1): AiConversation => ({
  id,
  title,
  model_id,
  created_at: '2025-01-01 10:00:00',
  updated_at: '2025-01-01 10:00:00',
});

const msg = (id: number, role: 'user' | 'assistant', content: string, references: string | null = null): AiMessage => ({
  id,
  conversation_id: 1,
  role,
  content,
  references,
  created_at: '2025-01-01 10:00:00',
});

const model = (id: number, name: string, is_default: boolean): AiModel => ({
  id,
  name,
  provider: 'ollama',
  api_url: 'http://127.0.0.1:11434',
  api_key: null,
  model_id: 'llama3',
  is_default,
  created_at: '2025-01-01 10:00:00',
});

function deferred() {
  let resolve!: (v?: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
  conversations = [conversation(1, '读书计划'), conversation(2, '周报')];
  stored = { 1: [], 2: [] };
  models = [model(1, '本地 Llama', true), model(2, '云端模型', false)];
  shell
    .on('list_ai_conversations', () => conversations)
    .on('list_ai_models', () => models)
    .on('list_ai_messages', (a) => stored[a.conversationId as number] ?? []);
});

afterEach(async () => {
  message.destroy();
  Modal.destroyAll();
  await settle();
});

const sent = (cmd: string) => shell.calls(cmd).map((c) => c.args);
const box = () => screen.getByPlaceholderText('输入问题… (Enter 发送，Shift+Enter 换行)') as HTMLTextAreaElement;
const bubbles = () => [...document.querySelectorAll('[data-role]')].map((row) => row.textContent);
const errors = () => [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent);

async function openConversation(id: number) {
  const view = renderWithRouter(<AiChatPage />, '/ai');
  fireEvent.click(await screen.findByText(conversations.find((c) => c.id === id)!.title));
  await screen.findByPlaceholderText('输入问题… (Enter 发送，Shift+Enter 换行)');
  await settle();
  return view;
}

/** Types a question and presses Enter; resolves once the page listens for its answer. */
async function ask(question: string, answer = deferred()) {
  shell.on('send_ai_message', () => answer.promise);
  fireEvent.change(box(), { target: { value: question } });
  fireEvent.keyDown(box(), { key: 'Enter' });
  await waitFor(() => expect(shell.calls('send_ai_message').length).toBeGreaterThan(0));
  return answer;
}

describe('conversations', () => {
  it('an empty list says so; a new conversation shows at the top, selected, with the prompt', async () => {
    conversations = [];
    shell.on('create_ai_conversation', () => {
      const c = conversation(7, '新对话');
      conversations = [c];
      return c;
    });
    renderWithRouter(<AiChatPage />, '/ai');
    expect(await screen.findByText('暂无对话')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '开始新对话' }));
    expect(await screen.findByText('输入问题开始对话，AI 会参考你的笔记内容回答')).toBeTruthy();
    expect(sent('create_ai_conversation')).toEqual([{}]);
    const entry = document.querySelector('[data-conversation-id="7"]') as HTMLElement;
    expect(entry.style.background).not.toBe('');
    expect(screen.queryByText('暂无对话')).toBeNull();
  });

  it.each([
    { action: 'create', cmd: 'create_ai_conversation', text: '创建对话失败: 数据库错误: no default model' },
    { action: 'delete', cmd: 'delete_ai_conversation', text: '删除对话失败: 数据库错误: no default model' },
  ])('a failed $action says so', async ({ action, cmd, text }) => {
    shell.on(cmd, () => {
      throw new Reject('数据库错误: no default model');
    });
    renderWithRouter(<AiChatPage />, '/ai');
    await screen.findByText('读书计划');
    if (action === 'create') {
      fireEvent.click(screen.getByRole('button', { name: '新对话' }));
    } else {
      fireEvent.click(within(document.querySelector('[data-conversation-id="1"]')!).getByRole('button', { name: '对话操作' }));
      fireEvent.click(await screen.findByText('删除'));
    }
    await waitFor(() => expect(errors()).toContain(text));
  });

  it('deleting the open conversation returns the pane to its prompt, without selecting it first', async () => {
    shell.on('delete_ai_conversation', (a) => {
      conversations = conversations.filter((c) => c.id !== a.id);
    });
    await openConversation(2);
    fireEvent.click(within(document.querySelector('[data-conversation-id="2"]')!).getByRole('button', { name: '对话操作' }));
    fireEvent.click(await screen.findByText('删除'));
    expect(await screen.findByText('选择或创建一个对话开始 AI 问答')).toBeTruthy();
    expect(sent('delete_ai_conversation')).toEqual([{ id: 2 }]);
    expect(document.querySelector('[data-conversation-id="2"]')).toBeNull();
    // The menu's click selected nothing: the messages were loaded once, when it was opened.
    expect(sent('list_ai_messages')).toEqual([{ conversationId: 2 }]);
  });

  it('a failed load of the messages says so', async () => {
    shell.on('list_ai_messages', () => {
      throw new Reject('未找到: 对话');
    });
    renderWithRouter(<AiChatPage />, '/ai');
    fireEvent.click(await screen.findByText('读书计划'));
    await waitFor(() => expect(errors()).toContain('加载消息失败: 未找到: 对话'));
  });

  it('the model selector names the default, and a failed switch keeps the previous model', async () => {
    let fail = true;
    shell.on('update_ai_conversation_model', () => {
      if (fail) throw new Reject('对话 1 不存在');
    });
    await openConversation(1);
    const select = document.querySelector('.ant-select') as HTMLElement;
    expect(select.textContent).toContain('本地 Llama (默认)');
    fireEvent.mouseDown(select.querySelector('.ant-select-selector, [role="combobox"]') ?? select);
    fireEvent.click(await screen.findByTitle('云端模型'));
    await waitFor(() => expect(errors()).toContain('切换模型失败: 对话 1 不存在'));
    expect(select.textContent).toContain('本地 Llama (默认)');
    fail = false;
    fireEvent.mouseDown(select.querySelector('.ant-select-selector, [role="combobox"]') ?? select);
    fireEvent.click((await screen.findAllByTitle('云端模型')).at(-1)!);
    await waitFor(() => expect(select.textContent).toContain('云端模型'));
    expect(sent('update_ai_conversation_model').at(-1)).toEqual({ id: 1, modelId: 2 });
  });
});

describe('messages', () => {
  it.each([
    { references: '[3,9]', line: '参考了 2 篇笔记' },
    { references: '[]', line: null },
    { references: null, line: null },
    { references: 'not json', line: null },
  ])('references $references show $line', async ({ references, line }) => {
    stored[1] = [msg(1, 'user', '问题', references), msg(2, 'assistant', '回答')];
    await openConversation(1);
    await screen.findByText('回答');
    const shown = document.querySelector('[data-references]');
    expect(shown?.textContent ?? null).toBe(line);
  });

  it('an answer shows HTML as text, keeps no unsafe address, and loads no image', async () => {
    stored[1] = [
      msg(
        1,
        'assistant',
        '<b>粗体</b> [坏链接](javascript:alert(1)) [网页](https://example.com/a) [内部](#/notes/3)\n\n![远程图](https://tracker.example/p.png)\n\n`x` **y**',
      ),
    ];
    await openConversation(1);
    const answer = (await screen.findByText('网页')).closest('.ai-markdown')!;
    expect(answer.textContent).toContain('<b>粗体</b>');
    expect(answer.querySelector('b')).toBeNull();
    const links = [...answer.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual([null, 'https://example.com/a', '#/notes/3']);
    expect(answer.querySelector('img')).toBeNull();
    expect(answer.textContent).toContain('[远程图]');
  });

  it('a web link goes to the system opener; other links go nowhere, the page stays', async () => {
    shell.on('plugin:opener|open_url', () => null);
    stored[1] = [msg(1, 'assistant', '[网页](https://example.com/a) [邮件](mailto:a@b.c) [内部](#/notes/3) [文件](file:///etc/passwd)')];
    const { location } = await openConversation(1);
    for (const name of ['网页', '邮件', '内部', '文件']) fireEvent.click(await screen.findByText(name));
    await settle();
    expect(sent('plugin:opener|open_url')).toEqual([{ url: 'https://example.com/a' }, { url: 'mailto:a@b.c' }]);
    expect(location()).toBe('/ai');
  });
});

describe('asking', () => {
  it('streams the answer, then shows the stored one and the new title', async () => {
    await openConversation(1);
    const answer = await ask('  什么是深度工作？ ');
    expect(sent('send_ai_message')).toEqual([{ conversationId: 1, message: '什么是深度工作？', useRag: true }]);
    expect(box().value).toBe('');
    expect(box().disabled).toBe(true);
    expect(screen.getByRole('button', { name: /停止/ })).toBeTruthy();
    expect(screen.getByText('什么是深度工作？')).toBeTruthy();
    // Nothing streamed yet: no answer bubble.
    expect(document.querySelector('[data-streamed-answer]')).toBeNull();
    act(() => shell.emit('ai:token', '专注'));
    act(() => shell.emit('ai:token', '地**工作**'));
    const streamed = await waitFor(() => {
      const el = document.querySelector('[data-streamed-answer]');
      expect(el?.textContent).toBe('专注地工作');
      return el!;
    });
    expect(streamed.querySelector('strong')?.textContent).toBe('工作');
    expect(streamed.querySelector('[data-answer-cursor]')).not.toBeNull();

    stored[1] = [msg(1, 'user', '什么是深度工作？', '[4]'), msg(2, 'assistant', '专注地**工作**')];
    conversations = [conversation(1, '什么是深度工作？'), conversation(2, '周报')];
    act(() => shell.emit('ai:done', 1));
    await waitFor(() => expect(document.querySelector('[data-streamed-answer]')).toBeNull());
    expect(await screen.findByText('参考了 1 篇笔记')).toBeTruthy();
    await waitFor(() => expect(document.querySelector('[data-conversation-title]')!.textContent).toBe('什么是深度工作？'));
    expect(box().disabled).toBe(false);
    expect(['ai:token', 'ai:done', 'ai:error'].map((e) => shell.listenerCount(e))).toEqual([0, 0, 0]);
    answer.resolve();
  });

  it.each([
    { name: 'Shift+Enter', key: { key: 'Enter', shiftKey: true } },
    { name: 'Enter ending a composition', key: { key: 'Enter', isComposing: true } },
    { name: 'Enter with the composing key code', key: { key: 'Enter', keyCode: 229 } },
  ])('$name sends nothing', async ({ key }) => {
    await openConversation(1);
    fireEvent.change(box(), { target: { value: '你好' } });
    fireEvent.keyDown(box(), key);
    await settle();
    expect(shell.calls('send_ai_message')).toHaveLength(0);
    expect(box().value).toBe('你好');
  });

  it('the send button waits for a question that is not blank', async () => {
    shell.on('send_ai_message', () => null);
    await openConversation(1);
    const send = () => screen.getByRole('button', { name: /发送/ }) as HTMLButtonElement;
    expect(send().disabled).toBe(true);
    fireEvent.change(box(), { target: { value: '   ' } });
    expect(send().disabled).toBe(true);
    fireEvent.keyDown(box(), { key: 'Enter' });
    fireEvent.change(box(), { target: { value: '问' } });
    fireEvent.click(send());
    await waitFor(() => expect(shell.calls('send_ai_message')).toHaveLength(1));
    expect(sent('send_ai_message')[0].message).toBe('问');
  });

  it('a stop ends the answer at the first "ai:done"; the late second one leaves the next question running', async () => {
    shell.on('cancel_ai_generation', () => null);
    await openConversation(1);
    const first = await ask('第一个问题');
    await waitFor(() => expect(shell.listenerCount('ai:done')).toBe(1));
    act(() => shell.emit('ai:token', '一半'));
    fireEvent.click(screen.getByRole('button', { name: /停止/ }));
    await waitFor(() => expect(sent('cancel_ai_generation')).toEqual([{ conversationId: 1 }]));
    // Still waiting for the back end: the box stays disabled.
    expect(box().disabled).toBe(true);
    act(() => shell.emit('ai:done', 'cancelled'));
    await waitFor(() => expect(box().disabled).toBe(false));

    const second = deferred();
    shell.on('send_ai_message', () => second.promise);
    fireEvent.change(box(), { target: { value: '第二个问题' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await settle();
    // The stopped answer has not ended in the back end: its late events find nobody listening.
    expect(shell.calls('send_ai_message')).toHaveLength(1);
    expect(shell.listenerCount('ai:done')).toBe(0);
    stored[1] = [msg(1, 'user', '第一个问题'), msg(2, 'assistant', '一半')];
    act(() => shell.emit('ai:done', 1));
    first.resolve();
    await waitFor(() => expect(shell.calls('send_ai_message')).toHaveLength(2));
    await waitFor(() => expect(shell.listenerCount('ai:done')).toBe(1));
    // The stored part of the stopped answer shows; the second question is still running.
    expect(await screen.findByText('一半')).toBeTruthy();
    expect(box().disabled).toBe(true);
    act(() => shell.emit('ai:token', '第二个回答'));
    await waitFor(() => expect(document.querySelector('[data-streamed-answer]')?.textContent).toBe('第二个回答'));
    act(() => shell.emit('ai:done', 1));
    second.resolve();
    await waitFor(() => expect(box().disabled).toBe(false));
  });

  it('"停止" while a question waits for a stopped answer to end takes it back into the box: it is never sent', async () => {
    shell.on('cancel_ai_generation', () => null);
    const view = await openConversation(1);
    const first = await ask('第一个问题');
    stored[1] = [msg(1, 'user', '第一个问题')];
    await waitFor(() => expect(shell.listenerCount('ai:done')).toBe(1));
    fireEvent.click(screen.getByRole('button', { name: /停止/ }));
    act(() => shell.emit('ai:done', 'cancelled'));
    await waitFor(() => expect(box().disabled).toBe(false));

    fireEvent.change(box(), { target: { value: '第二个问题' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await waitFor(() => expect(bubbles()).toEqual(['我第一个问题', '我第二个问题']));
    fireEvent.click(screen.getByRole('button', { name: /停止/ }));
    await waitFor(() => expect(box().disabled).toBe(false));
    expect(box().value).toBe('第二个问题');
    expect(bubbles()).toEqual(['我第一个问题']);

    first.resolve();
    await waitFor(() => expect(shell.calls('list_ai_messages').length).toBeGreaterThan(2));
    view.unmount();
    await settle();
    expect(sent('send_ai_message')).toEqual([{ conversationId: 1, message: '第一个问题', useRag: true }]);
    expect(sent('cancel_ai_generation')).toEqual([{ conversationId: 1 }]);
  });

  it('a question asked before the messages of the conversation switched to have come shows under it, after them', async () => {
    stored[1] = [msg(1, 'user', '读书问题'), msg(2, 'assistant', '读书回答')];
    stored[2] = [msg(5, 'user', '周报问题'), msg(6, 'assistant', '周报回答')];
    await openConversation(1);
    await screen.findByText('读书回答');
    const held = deferred();
    shell.on('list_ai_messages', (a) => (a.conversationId === 2 ? held.promise.then(() => stored[2]) : stored[a.conversationId as number]));
    fireEvent.click(screen.getByText('周报'));
    const answer = deferred();
    shell.on('send_ai_message', () => answer.promise);
    fireEvent.change(box(), { target: { value: '新问题' } });
    fireEvent.keyDown(box(), { key: 'Enter' });
    await waitFor(() => expect(box().disabled).toBe(true));
    expect(bubbles()).not.toContain('我新问题');

    held.resolve();
    await waitFor(() => expect(sent('send_ai_message')).toEqual([{ conversationId: 2, message: '新问题', useRag: true }]));
    await waitFor(() => expect(bubbles()).toEqual(['我周报问题', 'AI周报回答', '我新问题']));
    fireEvent.click(screen.getByText('读书计划'));
    await waitFor(() => expect(bubbles()).toEqual(['我读书问题', 'AI读书回答']));
    answer.resolve();
    await waitFor(() => expect(box().disabled).toBe(false));
  });

  it('the stored answer takes over the streamed one without drawing its finished blocks again', async () => {
    await openConversation(1);
    const answer = await ask('分段');
    await waitFor(() => expect(shell.listenerCount('ai:done')).toBe(1));
    act(() => shell.emit('ai:token', '第一段\n\n第二'));
    act(() => shell.emit('ai:token', '段'));
    const first = await waitFor(() => {
      const paragraphs = document.querySelectorAll('[data-streamed-answer] p');
      expect([...paragraphs].map((p) => p.textContent)).toEqual(['第一段', '第二段']);
      return paragraphs[0];
    });
    stored[1] = [msg(1, 'user', '分段'), msg(2, 'assistant', '第一段\n\n第二段')];
    act(() => shell.emit('ai:done', 1));
    await waitFor(() => expect(document.querySelector('[data-streamed-answer]')).toBeNull());
    await waitFor(() => expect(shell.calls('list_ai_messages').length).toBeGreaterThan(1));
    await settle();
    expect(first.isConnected).toBe(true);
    expect([...document.querySelectorAll('[data-role="assistant"] p')].map((p) => p.textContent)).toEqual(['第一段', '第二段']);
    answer.resolve();
  });

  it('"停止" stops the answering conversation while another is shown; its tokens show only under its own', async () => {
    shell.on('cancel_ai_generation', () => null);
    stored[2] = [msg(5, 'user', '周报问题'), msg(6, 'assistant', '周报回答')];
    await openConversation(1);
    const answer = await ask('长回答');
    await waitFor(() => expect(shell.listenerCount('ai:token')).toBe(1));
    act(() => shell.emit('ai:token', '前半'));
    await waitFor(() => expect(document.querySelector('[data-streamed-answer]')?.textContent).toBe('前半'));

    fireEvent.click(screen.getByText('周报'));
    await screen.findByText('周报回答');
    act(() => shell.emit('ai:token', '后半'));
    await settle();
    expect(document.querySelector('[data-streamed-answer]')).toBeNull();
    expect(document.body.textContent).not.toContain('前半');
    fireEvent.click(screen.getByRole('button', { name: /停止/ }));
    await waitFor(() => expect(sent('cancel_ai_generation')).toEqual([{ conversationId: 1 }]));

    fireEvent.click(screen.getByText('读书计划'));
    await waitFor(() => expect(document.querySelector('[data-streamed-answer]')?.textContent).toBe('前半后半'));
    stored[1] = [msg(1, 'user', '长回答'), msg(2, 'assistant', '前半后半')];
    act(() => shell.emit('ai:done', 'cancelled'));
    answer.resolve();
    await waitFor(() => expect(box().disabled).toBe(false));
    await waitFor(() => expect(document.querySelector('[data-role="assistant"]')?.textContent).toBe('AI前半后半'));
  });

  it('deleting a conversation while it answers stops the answer, waits for it to end, then deletes', async () => {
    shell.on('cancel_ai_generation', () => null).on('delete_ai_conversation', (a) => {
      conversations = conversations.filter((c) => c.id !== a.id);
    });
    await openConversation(1);
    const answer = await ask('要删掉的');
    await waitFor(() => expect(shell.listenerCount('ai:token')).toBe(1));
    act(() => shell.emit('ai:token', '半截'));
    fireEvent.click(within(document.querySelector('[data-conversation-id="1"]')!).getByRole('button', { name: '对话操作' }));
    fireEvent.click(await screen.findByText('删除'));
    await waitFor(() => expect(sent('cancel_ai_generation')).toEqual([{ conversationId: 1 }]));
    await settle();
    expect(sent('delete_ai_conversation')).toEqual([]);
    act(() => shell.emit('ai:done', 'cancelled'));
    answer.resolve();
    await waitFor(() => expect(sent('delete_ai_conversation')).toEqual([{ id: 1 }]));
    expect(await screen.findByText('选择或创建一个对话开始 AI 问答')).toBeTruthy();
    expect(errors()).toEqual([]);
  });

  it('two "ai:done" for one question: the second changes nothing', async () => {
    await openConversation(1);
    const answer = await ask('问题');
    await waitFor(() => expect(shell.listenerCount('ai:done')).toBe(1));
    act(() => shell.emit('ai:done', 'cancelled'));
    await waitFor(() => expect(box().disabled).toBe(false));
    const loads = shell.calls('list_ai_messages').length;
    act(() => shell.emit('ai:done', 1));
    await settle();
    expect(shell.calls('list_ai_messages')).toHaveLength(loads);
    answer.resolve();
  });
});

describe('failures of an answer', () => {
  it('a broken stream shows one error, not two, and keeps the question', async () => {
    await openConversation(1);
    const answer = await ask('问题');
    await waitFor(() => expect(shell.listenerCount('ai:error')).toBe(1));
    act(() => shell.emit('ai:token', '半'));
    act(() => shell.emit('ai:error', 'connection reset'));
    answer.reject(new Reject('流读取错误: connection reset'));
    await waitFor(() => expect(errors()).toEqual(['AI 错误: connection reset']));
    await settle();
    expect(errors()).toEqual(['AI 错误: connection reset']);
    expect(document.querySelector('.ant-modal-confirm')).toBeNull();
    expect([...document.querySelectorAll('[data-role="user"]')].map((row) => row.textContent)).toEqual(['我问题']);
    expect(document.querySelector('[data-streamed-answer]')).toBeNull();
    expect(box().disabled).toBe(false);
    expect(box().value).toBe('问题');
  });

  it('a broken stream whose part was stored shows that part as the answer, in the bubble it streamed in', async () => {
    await openConversation(1);
    const answer = await ask('问题');
    await waitFor(() => expect(shell.listenerCount('ai:error')).toBe(1));
    act(() => shell.emit('ai:token', '断开前的\n\n部分'));
    const first = await waitFor(() => {
      const p = document.querySelector('[data-streamed-answer] p');
      expect(p?.textContent).toBe('断开前的');
      return p!;
    });
    act(() => shell.emit('ai:error', 'connection reset'));
    // Until the store says, the part stays in view, without the cursor.
    await waitFor(() => expect(document.querySelector('[data-streamed-answer]')).toBeNull());
    const paragraphs = () => [...document.querySelectorAll('[data-role="assistant"] p')].map((p) => p.textContent);
    expect(paragraphs()).toEqual(['断开前的', '部分']);
    stored[1] = [msg(7, 'user', '问题'), msg(8, 'assistant', '断开前的\n\n部分')];
    answer.reject(new Reject('流读取错误: connection reset'));
    await waitFor(() => expect(shell.calls('list_ai_messages').length).toBeGreaterThan(1));
    await settle();
    expect(errors()).toEqual(['AI 错误: connection reset']);
    expect(paragraphs()).toEqual(['断开前的', '部分']);
    expect(document.querySelectorAll('[data-role="user"]')).toHaveLength(1);
    expect(first.isConnected).toBe(true);
    expect(box().disabled).toBe(false);
  });

  it('a failure after an earlier one keeps both questions in view when neither was stored', async () => {
    stored[1] = [msg(1, 'user', '旧问题'), msg(2, 'assistant', '旧回答')];
    await openConversation(1);
    (await ask('第一次')).reject(new Reject('API 请求失败: refused'));
    await waitFor(() => expect(box().disabled).toBe(false));
    (await ask('第二次')).reject(new Reject('API 请求失败: refused'));
    await waitFor(() => expect(errors()).toHaveLength(2));
    await settle();
    expect([...document.querySelectorAll('[data-role]')].map((row) => row.textContent)).toEqual([
      '我旧问题',
      'AI旧回答',
      '我第一次',
      '我第二次',
    ]);
  });

  it.each([
    { rejection: 'Ollama 请求失败: timeout', notice: '发送失败: Ollama 请求失败: timeout', dialog: null },
    { rejection: null, notice: '发送失败: 未知错误', dialog: null },
    {
      rejection: 'API Key 无效或已过期 (401)\n请检查设置\n\n详情: bad key',
      notice: null,
      dialog: 'API Key 无效或已过期 (401)\n请检查设置\n\n详情: bad key',
    },
  ])('a rejected question: $rejection', async ({ rejection, notice, dialog }) => {
    await openConversation(1);
    const answer = await ask('问题');
    answer.reject(new Reject(rejection));
    if (notice) await waitFor(() => expect(errors()).toEqual([notice]));
    if (dialog) {
      const pre = await waitFor(() => {
        const el = document.querySelector('[data-ai-failure]');
        expect(el).not.toBeNull();
        return el!;
      });
      expect(pre.textContent).toBe(dialog);
      expect(screen.getAllByText('AI 请求失败').length).toBeGreaterThan(0);
      expect(errors()).toEqual([]);
    }
    expect([...document.querySelectorAll('[data-role="user"]')].map((row) => row.textContent)).toEqual(['我问题']);
    await waitFor(() => expect(box().disabled).toBe(false));
    // Back in the box, to be sent again.
    expect(box().value).toBe('问题');
    expect(shell.listenerCount('ai:token')).toBe(0);
  });
});
