import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Editor } from '@tiptap/core';
import { message } from 'antd';
import { useTransport } from '../bridge';
import { FakeShell, Reject, settle } from '../test/fakeShell';
import { NoteEditor } from './NoteEditor';
import { getMarkdown } from './extensions';
import { holdCalls } from './testUtils';

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
});
afterEach(() => message.destroy());

function mount(content: string, noteId?: number) {
  const view = render(<NoteEditor content={content} onChange={vi.fn()} noteId={noteId} />);
  const editor = (view.container.querySelector('.ProseMirror') as unknown as { editor: Editor }).editor;
  return { ...view, editor };
}

const button = (label: string) => screen.getByRole('button', { name: label });
const isActive = (label: string) => button(label).classList.contains('toolbar-btn-active');
const click = (label: string) =>
  act(() => {
    fireEvent.click(button(label));
  });

describe('toolbar buttons', () => {
  it('has the seven groups of buttons in order', () => {
    const { container } = mount('');
    const labels = [...container.querySelectorAll('.rte-toolbar button')].map((b) => b.getAttribute('aria-label'));
    expect(labels).toEqual([
      '撤销', '重做',
      '标题 1', '标题 2', '标题 3',
      '粗体', '斜体', '下划线', '删除线', '高亮', '行内代码',
      '无序列表', '有序列表', '任务列表', '引用', '代码块',
      '左对齐', '居中', '右对齐', '两端对齐',
      '插入表格', '添加列', '添加行', '删除表格',
      '插入链接', '移除链接', '插入图片', '分割线',
    ]);
    expect(container.querySelectorAll('.rte-toolbar .ant-divider')).toHaveLength(6);
    expect([...container.querySelectorAll('.rte-toolbar button')].some((b) => (b as HTMLButtonElement).disabled)).toBe(false);
  });

  it.each([
    ['**bold** x', 3, ['粗体']],
    ['## H', 2, ['标题 2']],
    ['- [ ] t', 4, ['任务列表']],
    ['> *q* [l](https://e.com)', 3, ['斜体', '引用']],
    ['<p style="text-align:center">c</p>', 2, ['居中']],
    ['```\ncode\n```', 2, ['代码块']],
    ['[l](https://e.com)', 2, ['插入链接']],
  ])('%j at %i shows %j active', (content, pos, labels) => {
    const { editor } = mount(content);
    act(() => {
      editor.commands.setTextSelection(pos);
    });
    const all = ['标题 1', '标题 2', '标题 3', '粗体', '斜体', '下划线', '删除线', '高亮', '行内代码', '无序列表',
      '有序列表', '任务列表', '引用', '代码块', '左对齐', '居中', '右对齐', '两端对齐', '插入链接'];
    expect(all.filter(isActive)).toEqual(labels);
  });

  it.each([
    ['标题 1', 'text', '# text'],
    ['标题 3', 'text', '### text'],
    ['无序列表', 'text', '- text'],
    ['有序列表', 'text', '1. text'],
    ['任务列表', 'text', '- [ ] text'],
    ['引用', 'text', '> text'],
    ['代码块', 'text', '```\ntext\n```'],
    ['右对齐', 'text', '<p style="text-align: right;">\ntext\n</p>'],
    ['分割线', 'text', 'text\n\n---'],
  ])('%s turns %j into %j', (label, content, markdown) => {
    const { editor } = mount(content);
    act(() => {
      editor.commands.setTextSelection(editor.state.doc.content.size - 1);
    });
    click(label);
    expect(getMarkdown(editor)).toBe(markdown);
  });

  it.each([
    ['粗体', '**word**'],
    ['斜体', '*word*'],
    ['下划线', '<u>word</u>'],
    ['删除线', '~~word~~'],
    ['高亮', '<mark>word</mark>'],
    ['行内代码', '`word`'],
  ])('%s marks the selection', (label, markdown) => {
    const { editor } = mount('word');
    act(() => {
      editor.commands.setTextSelection({ from: 1, to: 5 });
    });
    click(label);
    expect(getMarkdown(editor)).toBe(markdown);
  });

  it('undo and redo', () => {
    const { editor } = mount('a');
    act(() => {
      editor.commands.setTextSelection(2);
      editor.commands.insertContent('b');
    });
    click('撤销');
    expect(editor.state.doc.textContent).toBe('a');
    click('重做');
    expect(editor.state.doc.textContent).toBe('ab');
  });

  it('table actions: a 3 by 3 table with a header row; outside a table nothing happens', () => {
    const { editor } = mount('text');
    const before = editor.state.doc;
    for (const label of ['添加列', '添加行', '删除表格']) click(label);
    expect(editor.state.doc.eq(before)).toBe(true);

    act(() => {
      editor.commands.setTextSelection(5);
    });
    click('插入表格');
    const table = () => editor.state.doc.child(1);
    expect(table().type.name).toBe('table');
    expect([table().childCount, table().firstChild!.childCount]).toEqual([3, 3]);
    expect(table().firstChild!.firstChild!.type.name).toBe('tableHeader');
    click('添加列');
    click('添加行');
    expect([table().childCount, table().firstChild!.childCount]).toEqual([4, 4]);
    click('删除表格');
    expect(editor.state.doc.childCount).toBe(1);
  });
});

describe('link dialog', () => {
  const dialog = () => document.querySelector('.ant-modal') as HTMLElement | null;
  const field = () => dialog()!.querySelector('input')!;

  it('shows the address of the link at the cursor; an empty address removes the whole link', async () => {
    const { editor } = mount('see [the link](https://e.com/a) here');
    act(() => {
      editor.commands.setTextSelection(9);
    });
    click('插入链接');
    await waitFor(() => expect(dialog()).not.toBeNull());
    expect(screen.getByText('插入链接', { selector: '.ant-modal-title' })).toBeTruthy();
    expect(field().value).toBe('https://e.com/a');
    expect(field().placeholder).toMatch(/^请输入链接地址，如 /);
    expect(screen.getByText('留空并确定将移除当前链接')).toBeTruthy();
    fireEvent.change(field(), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    expect(getMarkdown(editor)).toBe('see the link here');
  });

  it.each([
    ['a web address', 'https://x.org', '[word](https://x.org)'],
    ['a bare host name', 'x.org', '[word](x.org)'],
    ['a file address (refused)', 'file:///etc/passwd', 'word'],
    ['a drive path (refused)', 'C:\\Windows', 'word'],
  ])('setting %s', async (_name, href, markdown) => {
    const { editor } = mount('word');
    act(() => {
      editor.commands.setTextSelection({ from: 1, to: 5 });
    });
    click('插入链接');
    await waitFor(() => expect(dialog()).not.toBeNull());
    fireEvent.change(field(), { target: { value: href } });
    act(() => {
      fireEvent.keyDown(field(), { key: 'Enter' });
    });
    expect(getMarkdown(editor)).toBe(markdown);
    await waitFor(() => expect(document.querySelector('.ant-modal-wrap:not([style*="display: none"]) .ant-modal')).toBeNull());
  });

  it('Enter that ends a composition does not confirm; cancel changes nothing', async () => {
    const { editor } = mount('word');
    act(() => {
      editor.commands.setTextSelection({ from: 1, to: 5 });
    });
    click('插入链接');
    await waitFor(() => expect(dialog()).not.toBeNull());
    fireEvent.change(field(), { target: { value: 'https://x.org' } });
    fireEvent.keyDown(field(), { key: 'Enter', isComposing: true });
    fireEvent.keyDown(field(), { key: 'Enter', keyCode: 229 });
    expect(getMarkdown(editor)).toBe('word');
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(getMarkdown(editor)).toBe('word');
  });

  it('移除链接 removes the link around the cursor', () => {
    const { editor } = mount('[a long link](https://e.com)');
    act(() => {
      editor.commands.setTextSelection(4);
    });
    click('移除链接');
    expect(getMarkdown(editor)).toBe('a long link');
  });
});

describe('pictures from disk', () => {
  it('without a note id only warns', async () => {
    mount('x');
    click('插入图片');
    expect(await screen.findByText('请先保存笔记后再插入图片')).toBeTruthy();
    expect(shell.calls('plugin:dialog|open')).toHaveLength(0);
  });

  it('a cancelled dialog does nothing', async () => {
    shell.on('plugin:dialog|open', () => null);
    const { editor } = mount('x', 3);
    click('插入图片');
    await settle();
    expect(shell.calls('plugin:dialog|open')[0].args.options).toEqual({
      multiple: true,
      filters: [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'] }],
    });
    expect(shell.calls('save_note_image_from_path')).toHaveLength(0);
    expect(getMarkdown(editor)).toBe('x');
  });

  it('inserts each stored picture; one that fails is reported and the rest go on', async () => {
    shell.on('plugin:dialog|open', () => ['/p/1.png', '/p/2.png', '/p/3.png']);
    shell.on('save_note_image_from_path', (a) => {
      if (a.sourcePath === '/p/2.png') throw new Reject('文件不存在: /p/2.png');
      return `/data/images/3/${(a.sourcePath as string).slice(3)}`;
    });
    const { editor } = mount('x', 3);
    click('插入图片');
    expect(await screen.findByText('图片插入失败: 文件不存在: /p/2.png')).toBeTruthy();
    await waitFor(() => expect(editor.view.dom.querySelectorAll('img')).toHaveLength(2));
    expect(shell.calls('save_note_image_from_path').map((c) => c.args)).toEqual([
      { noteId: 3, sourcePath: '/p/1.png' },
      { noteId: 3, sourcePath: '/p/2.png' },
      { noteId: 3, sourcePath: '/p/3.png' },
    ]);
    expect([...editor.view.dom.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual([
      '/asset/%2Fdata%2Fimages%2F3%2F1.png',
      '/asset/%2Fdata%2Fimages%2F3%2F3.png',
    ]);
  });

  it('pictures stored after another note was opened are not put into it', async () => {
    shell.on('plugin:dialog|open', () => ['/p/1.png', '/p/2.png']);
    const { held, answer } = holdCalls(shell, 'save_note_image_from_path');
    const view = render(<NoteEditor content="a" onChange={vi.fn()} noteId={3} />);
    click('插入图片');
    await waitFor(() => expect(held).toHaveLength(1));
    view.rerender(<NoteEditor content="b" onChange={vi.fn()} noteId={4} />);
    act(() => answer(held[0], '/data/images/3/1.png'));
    await settle();
    expect(view.container.querySelectorAll('.ProseMirror img')).toHaveLength(0);
    expect(shell.calls('save_note_image_from_path')).toHaveLength(1);
  });
});
