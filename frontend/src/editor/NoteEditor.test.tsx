import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Editor } from '@tiptap/core';
import { message } from 'antd';
import { useTransport } from '../bridge';
import { FakeShell, Reject, settle } from '../test/fakeShell';
import { NoteEditor, type LossCheck, type NoteEditorProps } from './NoteEditor';
import { pressKey, typeText } from './testUtils';

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
});
afterEach(() => message.destroy());

function mount(props: Partial<NoteEditorProps> = {}) {
  const onChange = vi.fn();
  const all = { content: '', onChange, ...props };
  const view = render(<NoteEditor {...all} />);
  const editor = (view.container.querySelector('.ProseMirror') as unknown as { editor: Editor }).editor;
  const rerender = (next: Partial<NoteEditorProps>) => view.rerender(<NoteEditor {...all} {...next} />);
  return { ...view, editor, onChange, rerender };
}

const lastMarkdown = (fn: ReturnType<typeof vi.fn>) => fn.mock.calls.at(-1)?.[0] as string;

describe('content in and out', () => {
  it('reports the whole body as Markdown after each change, and loads without reporting', () => {
    const { editor, onChange, rerender } = mount({ content: '# T\n\nbody' });
    expect(onChange).not.toHaveBeenCalled();
    act(() => {
      editor.commands.setTextSelection(editor.state.doc.content.size - 1);
      editor.commands.insertContent('!');
    });
    expect(lastMarkdown(onChange)).toBe('# T\n\nbody!');

    // The host passes back what it was told: nothing is read again, nothing reported.
    const doc = editor.state.doc;
    rerender({ content: '# T\n\nbody!' });
    expect(editor.state.doc).toBe(doc);
    expect(onChange).toHaveBeenCalledTimes(1);

    // Other content replaces the document, silently.
    rerender({ content: '- other' });
    expect(editor.state.doc.firstChild!.type.name).toBe('bulletList');
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['another note with other text', { content: 'note two', docKey: 2 }],
    ['another note with the same text', { content: 'tx', docKey: 2 }],
    ['other content for the same host', { content: 'replaced' }],
  ])('undo does not reach back across a load: %s', (_name, next) => {
    const { editor, rerender } = mount({ content: 't', docKey: 1 });
    act(() => {
      editor.commands.setTextSelection(2);
      editor.commands.insertContent('x');
    });
    expect(editor.state.doc.textContent).toBe('tx');
    rerender({ docKey: 1, ...next });
    const text = editor.state.doc.textContent;
    act(() => {
      editor.commands.undo();
    });
    expect(editor.state.doc.textContent).toBe(text);
    expect(editor.can().undo()).toBe(false);
  });

  it('the note id is the document identity unless a key is given', () => {
    const { editor, rerender } = mount({ content: 'a', noteId: 1 });
    act(() => {
      editor.commands.setTextSelection(2);
      editor.commands.insertContent('b');
    });
    rerender({ content: 'ab', noteId: 2 });
    expect(editor.can().undo()).toBe(false);
  });

  it('tells the host after each load what a save would lose: nothing, as every block is kept as it was', async () => {
    const onDroppedContent = vi.fn();
    const { rerender } = mount({ content: '<div style="text-align:center">x</div>', onDroppedContent });
    await waitFor(() => expect(onDroppedContent).toHaveBeenCalledWith([]));
    rerender({ content: '# plain', onDroppedContent });
    await waitFor(() => expect(onDroppedContent).toHaveBeenCalledTimes(2));
    expect(onDroppedContent).toHaveBeenLastCalledWith([]);
  });
});

describe('what a note lost unasked', () => {
  /** A link on nothing but a line break has no Markdown form: the paragraph, once edited, loses it. */
  const LOSSY = '<p>正文<a href="https://x.org/"><br></a>尾</p>';

  function withCheck(props: Partial<NoteEditorProps>) {
    const lossCheck: { current: LossCheck | null } = { current: null };
    return { ...mount({ ...props, lossCheck }), losses: () => lossCheck.current!.losses().flatMap((l) => l.kinds) };
  }

  it('stays with that note: another note open at the same time with the same text asks nothing', () => {
    const first = withCheck({ content: LOSSY, noteId: 1 });
    act(() => {
      first.editor.commands.setTextSelection(first.editor.state.doc.content.size - 1);
      typeText(first.editor.view, '+');
    });
    const left = lastMarkdown(first.onChange);
    expect(first.losses()).toEqual(['link']);
    first.rerender({ content: 'other', noteId: 3 });

    const second = withCheck({ content: left, noteId: 2 });
    expect(second.losses()).toEqual([]);
    // The note that lost it, opened again with the text it was left with, still asks.
    first.rerender({ content: left, noteId: 1 });
    expect(first.losses()).toEqual(['link']);
  });
});

describe('status line and placeholder', () => {
  it.each([
    ['', ['0 字', '0 字符', '< 1 min 阅读']],
    ['一二三四五六七八九十 hello world', ['12 字', '22 字符', '1 min 阅读']],
    ['ab\n\ncd', ['2 字', '6 字符', '1 min 阅读']],
  ])('%j', (content, texts) => {
    const { getByTestId } = mount({ content });
    expect([...getByTestId('editor-status').children].map((c) => c.textContent)).toEqual(texts);
  });

  it('shows the placeholder only while the whole document is empty', () => {
    const { container, editor } = mount({ placeholder: '写点什么...' });
    expect(container.querySelector('p[data-placeholder]')?.getAttribute('data-placeholder')).toBe('写点什么...');
    act(() => {
      editor.commands.setContent('a\n\n');
      editor.commands.setTextSelection(editor.state.doc.content.size - 1);
    });
    expect(container.querySelector('p.is-empty[data-placeholder]')?.getAttribute('data-placeholder') ?? '').toBe('');
  });

  it('carries the class names the style sheet styles', () => {
    const { container } = mount({ content: '[x](https://e.com) [[W]]\n\n| a |\n| --- |\n| 1 |' });
    expect(container.querySelector('.rte-wrapper > .rte-toolbar')).toBeTruthy();
    expect(container.querySelector('.rte-wrapper .rte-content .ProseMirror')).toBeTruthy();
    const link = container.querySelector('a.rte-link')!;
    expect([link.getAttribute('target'), link.getAttribute('rel')]).toEqual(['_blank', 'noopener noreferrer nofollow']);
    expect(container.querySelector('.wiki-link')?.textContent).toBe('[[W]]');
    expect(container.querySelector('table.rte-table')).toBeTruthy();
  });
});

describe('clicks on links', () => {
  it('Ctrl-click or Cmd-click on a wiki link hands its title to the latest handler', () => {
    const first = vi.fn();
    const latest = vi.fn();
    const { container, rerender } = mount({ content: 'see [[ My Note ]]', onWikiLinkClick: first });
    rerender({ content: 'see [[ My Note ]]', onWikiLinkClick: latest });
    const link = container.querySelector('[data-wiki-link]')!;
    const press = (mods: MouseEventInit) => [fireEvent.mouseDown(link, mods), fireEvent.click(link, mods)];
    press({});
    expect(latest).not.toHaveBeenCalled();
    // Taken at the press (the editor redraws under the pointer before a click would come),
    // and the click that may follow is not followed either.
    expect(press({ ctrlKey: true })).toEqual([false, false]);
    press({ metaKey: true });
    expect(latest.mock.calls).toEqual([['My Note'], ['My Note']]);
    expect(first).not.toHaveBeenCalled();
  });

  it('a click on a link does not follow it', () => {
    const { container } = mount({ content: '[x](https://e.com)' });
    expect(fireEvent.click(container.querySelector('a.rte-link')!)).toBe(false);
  });
});

// ---------------------------------------------------------------------------------------------
// Images

function clipboardEvent(type: 'paste' | 'drop', files: File[], text = '') {
  const event = new Event(type, { bubbles: true, cancelable: true });
  const data = {
    files,
    types: text ? ['text/plain'] : ['Files'],
    getData: (t: string) => (t === 'text/plain' ? text : ''),
    items: [],
  };
  Object.defineProperty(event, type === 'paste' ? 'clipboardData' : 'dataTransfer', { value: data });
  if (type === 'drop') Object.assign(event, { clientX: 0, clientY: 0 });
  return event;
}

const png = (name: string, bytes = [137, 80, 78, 71]) => new File([new Uint8Array(bytes)], name, { type: 'image/png' });

describe('images pasted or dropped', () => {
  it('stores each image for the note and inserts it by its asset address', async () => {
    shell.on('save_note_image', (a) => `/data/lw_assets/images/5/${a.fileName as string}`);
    const { editor, onChange } = mount({ content: 'x', noteId: 5 });
    const event = clipboardEvent('paste', [png('a b.png', [1, 2, 3])]);
    act(() => {
      editor.view.dom.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    await waitFor(() => expect(editor.getJSON().content?.some((n) => n.type === 'imageResize')).toBe(true));
    expect(shell.calls('save_note_image').map((c) => c.args)).toEqual([
      { noteId: 5, fileName: 'a b.png', base64Data: 'AQID' },
    ]);
    expect(lastMarkdown(onChange)).toContain('<img src="/asset/%2Fdata%2Flw_assets%2Fimages%2F5%2Fa%20b.png"');
  });

  it('goes on with the next image when one cannot be stored', async () => {
    shell.on('save_note_image', (a) => {
      if (a.fileName === 'bad.png') throw new Reject('磁盘已满');
      return `/d/${a.fileName as string}`;
    });
    const { editor } = mount({ content: 'x', noteId: 5 });
    act(() => {
      editor.view.dom.dispatchEvent(clipboardEvent('drop', [png('bad.png'), png('good.png')]));
    });
    expect(await screen.findByText('图片插入失败: 磁盘已满')).toBeTruthy();
    await waitFor(() => expect(editor.view.dom.querySelectorAll('img[src="/asset/%2Fd%2Fgood.png"]')).toHaveLength(1));
    expect(editor.view.dom.querySelectorAll('img')).toHaveLength(1);
  });

  it('without a note id warns and adds nothing; plain text is pasted as its text', async () => {
    const { editor } = mount({ content: 'x' });
    act(() => {
      editor.view.dom.dispatchEvent(clipboardEvent('paste', [png('shot.png')]));
    });
    expect(await screen.findByText('请先保存笔记后再插入图片')).toBeTruthy();
    await settle();
    expect(shell.calls('save_note_image')).toHaveLength(0);
    expect(editor.view.dom.querySelector('img')).toBeNull();

    const text = clipboardEvent('paste', [], '**bold**');
    act(() => {
      editor.view.dom.dispatchEvent(text);
    });
    expect(editor.view.dom.querySelector('strong')).toBeNull();
    expect(editor.state.doc.textContent).toContain('**bold**');
  });

  it('an image stored after a switch to another note is not put into it', async () => {
    shell.autoReply = false;
    shell.on('save_note_image', () => '/d/late.png');
    const { editor, rerender } = mount({ content: 'x', noteId: 5 });
    act(() => {
      editor.view.dom.dispatchEvent(clipboardEvent('paste', [png('a.png')]));
    });
    await waitFor(() => expect(shell.calls('save_note_image')).toHaveLength(1));
    rerender({ content: 'other note', noteId: 6 });
    shell.flush();
    await settle();
    expect(editor.view.dom.querySelector('img')).toBeNull();
  });
});

// ---------------------------------------------------------------------------------------------
// The "[[" suggestion

const popup = () => document.querySelector('.wiki-suggestion');
const rows = () => [...document.querySelectorAll('.wiki-suggestion [role="option"]')].map((r) => r.textContent);

async function typeIn(editor: Editor, text: string) {
  act(() => {
    editor.commands.focus('end');
    typeText(editor.view, text);
  });
  await settle();
}

describe('wiki-link suggestion', () => {
  beforeEach(() => {
    shell.on('search_link_targets', (a) =>
      a.keyword === 'none' ? [] : [[1, `Note ${a.keyword as string}`], [2, 'Notebook'], [3, 'Notes']],
    );
  });

  it('offers titles for the query and completes the chosen one', async () => {
    const { editor, onChange } = mount({ content: '' });
    await typeIn(editor, '[[No');
    await waitFor(() => expect(rows()).toEqual(['Note No', 'Notebook', 'Notes']));
    expect(shell.calls('search_link_targets').at(-1)!.args).toEqual({ keyword: 'No', limit: 8 });
    act(() => {
      pressKey(editor.view, 'ArrowDown');
    });
    expect(pressKey(editor.view, 'Enter').defaultPrevented).toBe(true);
    await settle();
    expect(editor.state.doc.textContent).toBe('[[Notebook]] ');
    expect(editor.state.selection.from).toBe(editor.state.doc.content.size - 1);
    expect(lastMarkdown(onChange)).toBe('\\[\\[Notebook\\]\\]');
    await waitFor(() => expect(popup()).toBeNull());
  });

  it.each([
    ['after a letter', '参见[[标', false],
    ['after a blank', '参见 [[标', true],
    ['at the start', '[[', true],
    ['once the link is closed', '[[done]]', false],
    ['while typing on after a closed link', '[[done]] and more', false],
  ])('offered %s: %j', async (_name, text, offered) => {
    const { editor } = mount({ content: '' });
    await typeIn(editor, text);
    if (offered) await waitFor(() => expect(popup()).not.toBeNull());
    else await waitFor(() => expect(popup()).toBeNull());
  });

  it('a "[[" after a letter is never looked up', async () => {
    const { editor } = mount({ content: '' });
    await typeIn(editor, '参见[[标题');
    expect(shell.calls('search_link_targets')).toHaveLength(0);
  });

  it('asks with the query trimmed, also an empty one', async () => {
    const { editor } = mount({ content: '' });
    await typeIn(editor, '[[');
    await waitFor(() => expect(shell.calls('search_link_targets').at(-1)!.args).toEqual({ keyword: '', limit: 8 }));
    await typeIn(editor, ' a b ');
    await waitFor(() => expect(shell.calls('search_link_targets').at(-1)!.args).toEqual({ keyword: 'a b', limit: 8 }));
  });

  it('arrows wrap around; the highlight goes back to the first row for a new list', async () => {
    const { editor } = mount({ content: '' });
    await typeIn(editor, '[[x');
    await waitFor(() => expect(rows()).toHaveLength(3));
    const selected = () => rows()[[...document.querySelectorAll('.wiki-suggestion [role="option"]')].findIndex((r) => r.getAttribute('aria-selected') === 'true')];
    act(() => {
      pressKey(editor.view, 'ArrowUp');
    });
    await waitFor(() => expect(selected()).toBe('Notes'));
    act(() => {
      pressKey(editor.view, 'ArrowDown');
    });
    await waitFor(() => expect(selected()).toBe('Note x'));
    act(() => {
      pressKey(editor.view, 'ArrowDown');
    });
    await typeIn(editor, 'y');
    await waitFor(() => expect(selected()).toBe('Note xy'));
  });

  it('Enter that ends a composition does not choose', async () => {
    const { editor } = mount({ content: '' });
    await typeIn(editor, '[[a');
    await waitFor(() => expect(rows()).toHaveLength(3));
    for (const init of [{ isComposing: true }, { keyCode: 229 }]) {
      act(() => {
        pressKey(editor.view, 'Enter', init);
      });
      expect(editor.state.doc.textContent).toBe('[[a');
    }
  });

  it.each([
    ['no match', () => []],
    ['a failed search', () => {
      throw new Reject('数据库错误: x');
    }],
  ])('%s shows "无匹配笔记" and leaves Enter to the editor', async (_name, handler) => {
    shell.on('search_link_targets', handler);
    const { editor } = mount({ content: '' });
    await typeIn(editor, '[[zz');
    await waitFor(() => expect(popup()?.textContent).toBe('无匹配笔记'));
    act(() => {
      pressKey(editor.view, 'Enter');
    });
    expect(editor.state.doc.childCount).toBe(2);
  });

  it('Escape closes it for that "[[" only', async () => {
    const { editor } = mount({ content: '' });
    await typeIn(editor, '[[a');
    await waitFor(() => expect(popup()).not.toBeNull());
    act(() => {
      expect(pressKey(editor.view, 'Escape').defaultPrevented).toBe(true);
    });
    await waitFor(() => expect(popup()).toBeNull());
    await typeIn(editor, 'bc');
    expect(popup()).toBeNull();
    await typeIn(editor, ' [[d');
    await waitFor(() => expect(popup()).not.toBeNull());
  });

  it('a press on a row chooses it', async () => {
    const { editor } = mount({ content: '' });
    await typeIn(editor, '[[q');
    await waitFor(() => expect(rows()).toHaveLength(3));
    const row = document.querySelectorAll('.wiki-suggestion [role="option"]')[2];
    act(() => {
      fireEvent.mouseEnter(row);
    });
    expect(fireEvent.mouseDown(row)).toBe(false);
    await settle();
    expect(editor.state.doc.textContent).toBe('[[Notes]] ');
  });

  it('inserts the title as text, not as Markdown', async () => {
    shell.on('search_link_targets', () => [[9, 'C++ *draft*']]);
    const { editor } = mount({ content: '' });
    await typeIn(editor, '[[C');
    await waitFor(() => expect(rows()).toHaveLength(1));
    act(() => {
      pressKey(editor.view, 'Tab');
    });
    await settle();
    expect(editor.state.doc.textContent).toBe('[[C++ *draft*]] ');
    expect(editor.view.dom.querySelector('[data-wiki-link]')?.getAttribute('data-wiki-link')).toBe('C++ *draft*');
  });
});

describe('pictures as shown', () => {
  const frameOf = (img: HTMLImageElement) => img.parentElement as HTMLElement;
  const missing = () => [...document.querySelectorAll('.note-image-missing')].map((b) => b.textContent);

  it.each([
    ['another host’s picture, which the policy keeps out, names its address', 'https://h.example/p.png', ['图片未显示https://h.example/p.png']],
    ['the app’s own picture shows', '/asset/%2Fd%2Fa.png', []],
  ])('%s', async (_name, src, boxes) => {
    const { editor } = mount({ content: `<img src="${src}">\n\nafter` });
    await waitFor(() => expect(editor.view.dom.querySelector('img')).not.toBeNull());
    expect(missing()).toEqual(boxes);
    // The note keeps the picture as written.
    expect(editor.getJSON().content?.[0]).toMatchObject({ type: 'imageResize', attrs: { src } });
  });

  it('a picture that fails to load is replaced by its address', async () => {
    const { editor } = mount({ content: '<img src="/asset/%2Fd%2Fgone.png">' });
    const img = await waitFor(() => editor.view.dom.querySelector('img')!);
    act(() => void img.dispatchEvent(new Event('error')));
    expect(missing()).toEqual(['图片未显示/asset/%2Fd%2Fgone.png']);
    expect(img.style.display).toBe('none');
  });

  it.each([
    ['without a width keeps its own size', '<img src="/asset/a.png">', ''],
    ['with a stored width takes it', '<img src="/asset/a.png" containerstyle="width: 200px;">', '200px'],
  ])('a picture %s', async (_name, content, width) => {
    const { editor } = mount({ content });
    const img = await waitFor(() => editor.view.dom.querySelector('img')!);
    expect(frameOf(img).style.width).toBe(width);
    expect(img.style.width).toBe(width);
    // Redrawn after a change of the node, it stays so.
    act(() => void editor.commands.setNodeSelection(0));
    act(() => void editor.commands.updateAttributes('imageResize', { alt: 'x' }));
    const again = editor.view.dom.querySelector('img')!;
    expect(frameOf(again).style.width).toBe(width);
  });
});
