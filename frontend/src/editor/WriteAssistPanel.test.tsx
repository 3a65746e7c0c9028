import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Editor } from '@tiptap/core';
import { useTransport } from '../bridge';
import { FakeShell, Reject, settle } from '../test/fakeShell';
import { NoteEditor } from './NoteEditor';
import { getMarkdown } from './extensions';
import { holdCalls } from './testUtils';

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell();
  shell.on('ai_write_assist', () => null);
  shell.on('cancel_ai_write_assist', () => null);
  useTransport(shell);
});

function mount(content: string) {
  const view = render(<NoteEditor content={content} onChange={vi.fn()} />);
  const editor = (view.container.querySelector('.ProseMirror') as unknown as { editor: Editor }).editor;
  return { ...view, editor };
}

const select = (editor: Editor, from: number, to: number) =>
  act(() => {
    editor.commands.setTextSelection({ from, to });
  });
const actions = () => [...document.querySelectorAll('.write-assist-action')].map((b) => b.textContent);
const result = () => screen.queryByTestId('write-assist-result')?.textContent;
const events = ['ai-write:token', 'ai-write:done', 'ai-write:error'];
const listening = () => events.map((e) => shell.listenerCount(e));
const emit = (event: string, payload: string) =>
  act(() => {
    shell.emit(event, payload);
  });

async function run(_editor: Editor, label = '改写') {
  fireEvent.click(screen.getByRole('button', { name: label }));
  await waitFor(() => expect(shell.calls('ai_write_assist')).toHaveLength(1));
  await settle();
}

describe('offering the actions', () => {
  it.each([
    ['a single character', 1, 2, false],
    ['two blanks', 3, 5, false],
    ['"ab"', 1, 3, true],
  ])('selecting %s', (_name, from, to, shown) => {
    const { editor } = mount('ab  cd');
    select(editor, from, to);
    expect(actions()).toEqual(shown ? ['续写', '总结', '改写', '扩展', '精简', '译英', '译中'] : []);
  });

  it('an empty selection or a press outside hides it', () => {
    const { editor } = mount('some text');
    select(editor, 1, 5);
    expect(actions()).toHaveLength(7);
    fireEvent.mouseDown(document.body);
    expect(actions()).toHaveLength(0);
    select(editor, 1, 5);
    select(editor, 3, 3);
    expect(actions()).toHaveLength(0);
  });

  // The editor takes a double or triple click's selection on the press itself, before the press
  // reaches the page.
  it.each([
    ['a single press in the text hides it', 1, false],
    ['the second press of a double click keeps it', 2, true],
    ['the third press of a triple click keeps it', 3, true],
  ])('%s', (_name, detail, shown) => {
    const { editor } = mount('some text');
    select(editor, 1, 10);
    fireEvent.mouseDown(editor.view.dom.querySelector('p')!, { detail });
    expect(actions()).toHaveLength(shown ? 7 : 0);
  });
});

describe('running an action', () => {
  it('sends the selection with the text around it and streams the answer in', async () => {
    const { editor } = mount('first block\n\nsecond block');
    select(editor, 14, 20);
    await run(editor, '总结');
    expect(shell.calls('ai_write_assist')[0].args).toEqual({
      action: 'summarize',
      selectedText: 'second',
      context: 'first block  block',
    });
    expect(listening()).toEqual([1, 1, 1]);
    expect(result()).toBe('生成中...');
    expect(screen.getByRole('button', { name: '停止' })).toBeTruthy();
    expect(screen.getByText('AI 写作辅助')).toBeTruthy();
    emit('ai-write:token', '摘');
    emit('ai-write:token', '要');
    expect(result()).toBe('摘要');
    expect(document.querySelector('.write-assist-caret')).toBeTruthy();
    emit('ai-write:done', '');
    expect(screen.queryByRole('button', { name: '停止' })).toBeNull();
    expect(screen.getByRole('button', { name: '丢弃' })).toBeTruthy();
    expect(screen.getByRole('button', { name: '替换' })).toBeTruthy();
    await settle();
    expect(listening()).toEqual([0, 0, 0]);
  });

  it.each([
    ['at the start of the document', 1, 6, '', ' after'],
    ['in a long text: 300 characters on each side', 401, 404, 'x'.repeat(300), 'y'.repeat(300)],
  ])('context %s', async (_name, from, to, before, after) => {
    const { editor } = mount(from === 1 ? 'start after' : `${'x'.repeat(400)}abc${'y'.repeat(400)}`);
    select(editor, from, to);
    await run(editor);
    expect(shell.calls('ai_write_assist')[0].args.context).toBe(before + after);
  });

  it('context next to emoji is cut between characters, never inside one', async () => {
    const { editor } = mount(`a😀${'x'.repeat(299)}ab${'y'.repeat(299)}😀b`);
    select(editor, 303, 305);
    await run(editor);
    expect(shell.calls('ai_write_assist')[0].args).toMatchObject({
      selectedText: 'ab',
      context: `😀${'x'.repeat(299)}${'y'.repeat(299)}😀`,
    });
  });

  it('"停止" after some tokens keeps them; later tokens are not shown', async () => {
    const { editor } = mount('some text');
    select(editor, 1, 5);
    await run(editor);
    emit('ai-write:token', 'part');
    fireEvent.click(screen.getByRole('button', { name: '停止' }));
    await settle();
    expect(shell.calls('cancel_ai_write_assist')).toHaveLength(1);
    emit('ai-write:token', ' late');
    expect(result()).toBe('part');
    expect(screen.getByRole('button', { name: '替换' })).toBeTruthy();
    expect(listening()).toEqual([0, 0, 0]);
  });

  it('"停止" before any token offers the actions again, also when cancelling fails', async () => {
    shell.on('cancel_ai_write_assist', () => {
      throw new Reject('not running');
    });
    const { editor } = mount('some text');
    select(editor, 1, 5);
    await run(editor);
    fireEvent.click(screen.getByRole('button', { name: '停止' }));
    await settle();
    expect(actions()).toHaveLength(7);
  });

  it.each([
    ['an error during the stream', 'event', '错误: 流中断'],
    ['a rejected request', 'reject', '错误: 数据库错误: no default model'],
  ])('%s stands in the result', async (_name, how, text) => {
    if (how === 'reject')
      shell.on('ai_write_assist', () => {
        throw new Reject('数据库错误: no default model');
      });
    const { editor } = mount('some text');
    select(editor, 1, 5);
    fireEvent.click(screen.getByRole('button', { name: '改写' }));
    await settle();
    if (how === 'event') emit('ai-write:error', '流中断');
    await waitFor(() => expect(result()).toBe(text));
    expect(screen.getByRole('button', { name: '替换' })).toBeTruthy();
    await settle();
    expect(listening()).toEqual([0, 0, 0]);
  });

  it('an action after "停止" waits for the stopped request to end: its last events are not taken for the new one', async () => {
    // The back end answers a request only once it has ended.
    const { held, answer } = holdCalls(shell, 'ai_write_assist');
    const end = (id: number) => act(() => answer(id));
    const { editor } = mount('some text');
    select(editor, 1, 5);
    await run(editor);
    emit('ai-write:token', 'old');
    fireEvent.click(screen.getByRole('button', { name: '停止' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '丢弃' }));
    select(editor, 6, 10);
    fireEvent.click(screen.getByRole('button', { name: '续写' }));
    await settle();
    expect(shell.calls('ai_write_assist')).toHaveLength(1);
    // What the stopped request still sends before it ends.
    emit('ai-write:token', ' tail');
    emit('ai-write:done', '');
    expect(result()).toBe('生成中...');
    end(held[0]);
    await waitFor(() => expect(shell.calls('ai_write_assist')).toHaveLength(2));
    expect(shell.calls('ai_write_assist')[1].args).toMatchObject({ action: 'continue', selectedText: 'text' });
    await settle();
    emit('ai-write:token', 'new');
    expect(result()).toBe('new');
    expect(screen.getByRole('button', { name: '停止' })).toBeTruthy();
    emit('ai-write:done', '');
    end(held[1]);
    expect(screen.getByRole('button', { name: '替换' })).toBeTruthy();
  });

  it('a press outside does not hide it while running', async () => {
    const { editor } = mount('some text');
    select(editor, 1, 5);
    await run(editor);
    fireEvent.mouseDown(document.body);
    expect(screen.getByRole('button', { name: '停止' })).toBeTruthy();
  });

  it('leaving stops listening without cancelling', async () => {
    const { editor, unmount } = mount('some text');
    select(editor, 1, 5);
    await run(editor);
    unmount();
    await settle();
    expect(listening()).toEqual([0, 0, 0]);
    expect(shell.calls('cancel_ai_write_assist')).toHaveLength(0);
  });

  it('an action in the next note cancels a request left running and takes none of its events', async () => {
    const { held, answer } = holdCalls(shell, 'ai_write_assist');
    const first = mount('note one');
    select(first.editor, 1, 5);
    await run(first.editor);
    first.unmount();
    const second = mount('note two');
    select(second.editor, 1, 5);
    fireEvent.click(screen.getByRole('button', { name: '精简' }));
    await settle();
    expect(shell.calls('cancel_ai_write_assist')).toHaveLength(1);
    expect(shell.calls('ai_write_assist')).toHaveLength(1);
    // The left request's last events, before the back end ends it.
    emit('ai-write:token', 'from note one');
    emit('ai-write:done', '');
    expect(result()).toBe('生成中...');
    act(() => answer(held[0]));
    await waitFor(() => expect(shell.calls('ai_write_assist')).toHaveLength(2));
    await settle();
    emit('ai-write:token', 'two');
    emit('ai-write:done', '');
    act(() => answer(held[1]));
    await waitFor(() => expect(result()).toBe('two'));
  });
});

describe('using the answer', () => {
  async function answered(content: string, from: number, to: number, answer: string) {
    const mounted = mount(content);
    select(mounted.editor, from, to);
    await run(mounted.editor);
    emit('ai-write:token', answer);
    emit('ai-write:done', '');
    return mounted;
  }

  it('"替换" puts the answer, read as Markdown, in place of the selection', async () => {
    const { editor } = await answered('say hello there', 5, 10, 'a **bold** word');
    fireEvent.click(screen.getByRole('button', { name: '替换' }));
    expect(getMarkdown(editor)).toBe('say a **bold** word there');
    expect(result()).toBeUndefined();
  });

  it('"替换" inserts what the panel shows: an image as its description only', async () => {
    const answer = '![远程图](http://h.example/p.png) **粗**';
    const { editor } = await answered('say hello there', 5, 10, answer);
    const shown = screen.getByTestId('write-assist-result');
    expect(shown.textContent).toBe('远程图 粗');
    expect(shown.querySelector('strong')?.textContent).toBe('粗');
    fireEvent.click(screen.getByRole('button', { name: '替换' }));
    expect(getMarkdown(editor)).toBe('say 远程图 **粗** there');
    expect(document.querySelectorAll('.ProseMirror img')).toHaveLength(0);
  });

  it('"替换" of an HTML answer inserts it as rich text, pictures as their description', async () => {
    const answer = '<p>说 <strong>粗</strong> <img src="http://h.example/p.png" alt="远程图"></p><h2>标题</h2><ul><li>项</li></ul>';
    const { editor } = await answered('say hello there', 5, 10, answer);
    const shown = screen.getByTestId('write-assist-result');
    expect(shown.querySelector('strong')?.textContent).toBe('粗');
    expect(shown.querySelector('h2')?.textContent).toBe('标题');
    expect(shown.querySelectorAll('li')).toHaveLength(1);
    expect(shown.querySelectorAll('img')).toHaveLength(0);
    expect(shown.textContent).not.toContain('<');
    fireEvent.click(screen.getByRole('button', { name: '替换' }));
    expect(getMarkdown(editor)).toBe('say 说 **粗** 远程图\n\n## 标题\n\n- 项\n\nthere');
    expect(document.querySelectorAll('.ProseMirror img')).toHaveLength(0);
  });

  it('"替换" of an answer in paragraphs splits the text around the selection', async () => {
    const { editor } = await answered('say hello there', 5, 10, 'one\n\ntwo');
    fireEvent.click(screen.getByRole('button', { name: '替换' }));
    expect(getMarkdown(editor)).toBe('say one\n\ntwo there');
  });

  it('"替换" replaces the selection as it is when pressed', async () => {
    const { editor } = await answered('one two three', 1, 4, 'ONE');
    select(editor, 5, 8);
    // A new selection offers the actions again; the answer is gone.
    expect(actions()).toHaveLength(7);
    select(editor, 9, 14);
    await run(editor);
    emit('ai-write:token', 'THREE');
    select(editor, 5, 8);
    emit('ai-write:done', '');
    fireEvent.click(screen.getByRole('button', { name: '替换' }));
    expect(getMarkdown(editor)).toBe('one THREE three');
  });

  it('"丢弃" hides it and leaves the text alone', async () => {
    const { editor } = await answered('keep this', 1, 5, 'x');
    fireEvent.click(screen.getByRole('button', { name: '丢弃' }));
    expect(result()).toBeUndefined();
    expect(actions()).toHaveLength(0);
    expect(getMarkdown(editor)).toBe('keep this');
  });
});
