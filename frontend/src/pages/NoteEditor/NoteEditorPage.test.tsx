import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { App as KitApp, message, Modal, notification } from 'antd';
import { createMemoryRouter, RouterProvider } from 'react-router';
import type { Folder, Note, Tag } from '../../api/types';
import { useTransport } from '../../bridge';
import { draftSetAside, libraryReplaced, resetLibraryReplace, settleDraftsBeforeReplace } from '../../components/libraryReplace';
import { loadStoredDrafts, noteDraftKey, peekDraft, peekOfferedDraft, putDraft } from '../../stores/draftStore';
import { useTabStore } from '../../stores/tabStore';
import { FakeShell, Reject, settle } from '../../test/fakeShell';
import { noteRecord } from '../../test/records';
import '../../editor/testUtils';
import { NoteEditorPage } from './NoteEditorPage';

let shell: FakeShell;
let notes: Map<number, Note>;
let tags: Tag[];
let noteTags: Map<number, number[]>;

function note(id: number, title: string, content = '', extra: Partial<Note> = {}): Note {
  return noteRecord({ id, title, content, ...extra });
}

const folders: Folder[] = [
  {
    id: 10,
    name: '工作',
    parent_id: null,
    sort_order: 0,
    note_count: 0,
    children: [{ id: 11, name: '周报', parent_id: 10, sort_order: 0, note_count: 0, children: [] }],
  },
];

beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
  useTabStore.getState().closeAllTabs();
  notes = new Map([
    [1, note(1, '笔记一', '第一篇')],
    [2, note(2, '笔记二', '第二篇')],
  ]);
  tags = [{ id: 1, name: '读书笔记', color: null, note_count: 0 }];
  noteTags = new Map();
  const lookup = (id: unknown) => {
    const n = notes.get(id as number);
    if (!n) throw new Reject(`未找到: 笔记 ${id}`);
    return n;
  };
  shell
    .on('get_note', (a) => lookup(a.id))
    .on('list_tags', () => tags)
    .on('list_folders', () => folders)
    .on('get_note_tags', (a) => (noteTags.get(a.noteId as number) ?? []).map((id) => tags.find((t) => t.id === id)))
    .on('get_backlinks', () => [])
    .on('update_note', (a) => {
      const input = a.input as { title: string; content: string; folder_id: number | null };
      const saved = { ...lookup(a.id), ...input, updated_at: '2024-01-02 10:00:00' };
      notes.set(saved.id, saved);
      return saved;
    })
    .on('find_note_id_by_title_loose', (a) => {
      const want = (a.title as string).trim().toLowerCase();
      return [...notes.values()].find((n) => n.title.toLowerCase() === want)?.id ?? null;
    })
    .on('sync_note_links', () => null)
    .on('add_tag_to_note', (a) => {
      noteTags.set(a.noteId as number, [...(noteTags.get(a.noteId as number) ?? []), a.tagId as number]);
    })
    .on('create_tag', (a) => {
      const tag = { id: tags.length + 1, name: a.name as string, color: null, note_count: 0 };
      tags = [...tags, tag];
      return tag;
    })
    .on('move_note_to_folder', () => null)
    .on('toggle_pin', () => true)
    .on('delete_note', () => null);
});

afterEach(() => {
  message.destroy();
  notification.destroy();
  Modal.destroyAll();
});

function mount(path = '/notes/1') {
  const router = createMemoryRouter(
    [
      { path: '/notes/:id', element: <NoteEditorPage /> },
      { path: '*', element: <div data-elsewhere /> },
    ],
    { initialEntries: [path] },
  );
  // The kit's message holder sits above the router, as in the app, so a toast outlives the page.
  render(
    <KitApp>
      <RouterProvider router={router} />
    </KitApp>,
  );
  return {
    router,
    location: () => router.state.location.pathname,
    go: (to: string) => act(() => router.navigate(to)),
  };
}

const shown = () => document.querySelector<HTMLElement>('[data-note-editor]');
const loaded = async (id: number) => waitFor(() => expect(shown()?.dataset.noteEditor).toBe(String(id)));
const editor = () => (document.querySelector('.ProseMirror') as unknown as { editor: Editor }).editor;
const titleField = () => screen.getByPlaceholderText('笔记标题') as HTMLInputElement;
const sent = (cmd: string) => shell.calls(cmd).map((c) => c.args);
/**
 * The button labelled `name` (its text or its aria-label, blanks ignored) inside `root`. Role
 * queries walk the whole accessibility tree, which is slow with the editor's toolbar on the page.
 */
function button(name: string | RegExp, root: ParentNode = document): HTMLButtonElement {
  const label = (b: Element) => (b.getAttribute('aria-label') ?? b.textContent ?? '').replace(/\s+/g, '');
  const found = [...root.querySelectorAll('button')].find((b) =>
    typeof name === 'string' ? label(b) === name.replace(/\s+/g, '') : name.test(label(b)),
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
}
const ctrlS = (init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: 's', ctrlKey: true, ...init });

function typeInBody(text: string) {
  act(() => {
    editor().commands.setTextSelection(editor().state.doc.content.size - 1);
    editor().commands.insertContent({ type: 'text', text });
  });
}

function setBody(markdown: string) {
  act(() => {
    editor().commands.setContent(markdown, { emitUpdate: true, contentType: 'markdown' } as never);
  });
}

describe('loading', () => {
  it('reads the note, its tags, all tags, the folders and backlinks, and opens its tab', async () => {
    mount();
    expect(document.querySelector('[data-note-loading]')).not.toBeNull();
    await loaded(1);
    for (const cmd of ['get_note', 'list_tags', 'list_folders', 'get_note_tags', 'get_backlinks'])
      expect(shell.calls(cmd)).toHaveLength(1);
    expect(titleField().value).toBe('笔记一');
    expect(editor().state.doc.textContent).toBe('第一篇');
    expect(useTabStore.getState()).toMatchObject({ activeId: 1, tabs: [{ id: 1, title: '笔记一' }] });
    expect((button('保存') as HTMLButtonElement).disabled).toBe(true);
  });

  it('a note that does not exist shows the error and goes to the notes list', async () => {
    const { location } = mount('/notes/99');
    await waitFor(() => expect(location()).toBe('/notes'));
    expect(await screen.findByText('未找到: 笔记 99')).toBeTruthy();
  });

  it('the note of an open tab that an import removed says so in place, with no error', async () => {
    shell.on('get_note', (a) => {
      throw new Reject(`未找到: 笔记 ${a.id} 不存在`);
    });
    useTabStore.getState().openTab({ id: 7, title: '导入前的笔记' });
    const { location } = mount('/notes/7');
    expect(await screen.findByText('此笔记已不在当前笔记库中')).toBeTruthy();
    expect(location()).toBe('/notes/7');
    expect(screen.queryByText(/未找到/)).toBeNull();
  });

  it('only the latest load applies: a late answer for the previous note is dropped', async () => {
    shell.autoReply = false;
    const { go } = mount('/notes/1');
    await settle();
    await go('/notes/2');
    await settle();
    // The second note's answers come first, the first note's (and the shared folder list and the
    // list of drafts left by an earlier run, read once) after them.
    const held = shell.calls().length;
    expect(held).toBe(10);
    shell.flush([6, 7, 8, 9, 0, 1, 2, 3, 4, 5]);
    shell.autoReply = true;
    await loaded(2);
    await settle();
    expect(titleField().value).toBe('笔记二');
    expect(editor().state.doc.textContent).toBe('第二篇');
    ctrlS();
    await waitFor(() => expect(sent('update_note')).toHaveLength(1));
    expect(sent('update_note')[0]).toMatchObject({ id: 2, input: { title: '笔记二', content: '第二篇' } });
  });
});

describe('saving', () => {
  it('the title stays one line: a line end typed or pasted into it is a blank', async () => {
    mount();
    await loaded(1);
    const enter = fireEvent.keyDown(titleField(), { key: 'Enter' });
    expect(enter).toBe(false);
    fireEvent.change(titleField(), { target: { value: '第一行\n第二行' } });
    expect(titleField().value).toBe('第一行 第二行');
    expect(useTabStore.getState().tabs[0].title).toBe('第一行 第二行');
  });

  it('marks page and tab unsaved while edited; save writes trimmed title and body, then clears both', async () => {
    mount();
    await loaded(1);
    fireEvent.change(titleField(), { target: { value: '  新标题 ' } });
    typeInBody('!');
    expect(screen.getByText('未保存')).toBeTruthy();
    expect(useTabStore.getState().tabs[0]).toMatchObject({ dirty: true, title: '  新标题 ' });
    fireEvent.click(button('保存'));
    await screen.findByText('保存成功');
    expect(sent('update_note')[0]).toEqual({
      id: 1,
      input: { title: '新标题', content: '第一篇!', folder_id: null },
      base: { title: '笔记一', content: '第一篇' },
    });
    expect(useTabStore.getState().tabs[0]).toMatchObject({ dirty: false, title: '新标题' });
    expect(screen.queryByText('未保存')).toBeNull();
    expect(titleField().value).toBe('新标题');
  });

  it.each([
    { name: 'Ctrl+S saves even with nothing changed', init: {}, saves: true },
    { name: 'Cmd+S saves', init: { ctrlKey: false, metaKey: true }, saves: true },
    { name: 'Ctrl+Shift+S is the editor’s strikethrough', init: { shiftKey: true }, saves: false },
    { name: 'Ctrl+Alt+S is not a save', init: { altKey: true }, saves: false },
  ])('$name', async ({ init, saves }) => {
    mount();
    await loaded(1);
    ctrlS(init);
    await settle();
    expect(shell.calls('update_note')).toHaveLength(saves ? 1 : 0);
  });

  it('a blank title is refused', async () => {
    mount();
    await loaded(1);
    fireEvent.change(titleField(), { target: { value: '   ' } });
    expect(useTabStore.getState().tabs[0].title).toBe('   ');
    fireEvent.change(titleField(), { target: { value: '' } });
    expect(useTabStore.getState().tabs[0].title).toBe('未命名');
    ctrlS();
    expect(await screen.findByText('标题不能为空')).toBeTruthy();
    expect(shell.calls('update_note')).toHaveLength(0);
  });

  it('resolves each distinct wiki-link title once, writes the found ones and reports the rest', async () => {
    notes.set(3, note(3, 'A'));
    mount();
    await loaded(1);
    setBody('[[A]] [[ a ]] [[A]] [[Ghost]]');
    ctrlS();
    expect(await screen.findByText('已保存，但 1 个 wiki 链接未能匹配到笔记')).toBeTruthy();
    expect(sent('find_note_id_by_title_loose').map((a) => a.title)).toEqual(['A', 'a', 'Ghost']);
    expect(sent('sync_note_links')).toEqual([{ sourceId: 1, targetIds: [3] }]);
    const list = document.querySelector('[data-unmatched-links]') as HTMLElement;
    expect([...list.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['[[Ghost]]']);
    expect(screen.queryByText('保存成功')).toBeNull();
  });

  it('a body without links still replaces the outgoing links, with none; a failed link write is silent', async () => {
    shell.on('sync_note_links', () => {
      throw new Reject('数据库错误: busy');
    });
    mount();
    await loaded(1);
    ctrlS();
    await screen.findByText('保存成功');
    expect(sent('sync_note_links')).toEqual([{ sourceId: 1, targetIds: [] }]);
    expect(screen.queryByText(/busy/)).toBeNull();
  });

  it('a failed update shows its text, keeps the changes unsaved and writes no links', async () => {
    shell.on('update_note', () => {
      throw new Reject('数据库错误: disk I/O error');
    });
    mount();
    await loaded(1);
    typeInBody('x');
    ctrlS();
    expect(await screen.findByText('数据库错误: disk I/O error')).toBeTruthy();
    expect(useTabStore.getState().tabs[0].dirty).toBe(true);
    expect(screen.getByText('未保存')).toBeTruthy();
    expect(shell.calls('sync_note_links')).toHaveLength(0);
  });

  it('changes typed while a save runs stay unsaved', async () => {
    mount();
    await loaded(1);
    typeInBody('1');
    shell.autoReply = false;
    ctrlS();
    await settle();
    typeInBody('2');
    shell.autoReply = true;
    shell.flush();
    await screen.findByText('保存成功');
    expect(sent('update_note')[0]).toMatchObject({ input: { content: '第一篇1' } });
    expect(useTabStore.getState().tabs[0].dirty).toBe(true);
    expect(screen.getByText('未保存')).toBeTruthy();
  });

  describe('asks before a save that would lose what the editor holds', () => {
    const confirmation = async () =>
      waitFor(() => {
        const el = document.querySelector('.ant-modal-confirm');
        if (!el) throw new Error('no confirmation');
        return el as HTMLElement;
      });
    const answer = async (choice: string) => {
      ctrlS();
      const dialog = await confirmation();
      // What and where: the block's first words.
      expect(dialog.textContent).toContain('这篇笔记里，「正文尾+」一段中的链接无法在编辑器中保留');
      fireEvent.click(button(choice, dialog));
      await settle();
      Modal.destroyAll();
      await settle();
    };
    /** The first note edited so that a save would lose a link (a link on nothing but a line break has no Markdown form). */
    const edited = async () => {
      notes.set(1, note(1, '导入的', '<p>正文<a href="https://x.org/"><br></a>尾</p>'));
      const mounted = mount();
      await loaded(1);
      typeInBody('+');
      return mounted;
    };

    it('at every save, naming what and where; 取消 saves nothing', async () => {
      await edited();
      await answer('取消');
      expect(shell.calls('update_note')).toHaveLength(0);
      await answer('仍然保存');
      await screen.findByText('保存成功');
      expect(shell.calls('update_note')).toHaveLength(1);
      // The editor still holds the link: the next save asks again.
      await answer('取消');
      expect(shell.calls('update_note')).toHaveLength(1);
    });

    it('after another note was opened and the edited one came back, until a save is allowed to lose it', async () => {
      const { go } = await edited();
      await answer('取消');
      await go('/notes/2');
      await loaded(2);
      await go('/notes/1');
      await loaded(1);
      expect(screen.getByText('未保存')).toBeTruthy();
      await answer('取消');
      expect(shell.calls('update_note')).toHaveLength(0);
      await answer('仍然保存');
      await screen.findByText('保存成功');
      expect(shell.calls('update_note')).toHaveLength(1);
      // What was lost is now the stored note: nothing more to ask.
      typeInBody('!');
      ctrlS();
      await screen.findByText('保存成功');
      await waitFor(() => expect(shell.calls('update_note')).toHaveLength(2));
    });
  });
});

describe('coming back to a note with unsaved changes', () => {
  it('shows them again while its tab is open, and drops them when the tab is closed', async () => {
    const { go } = mount();
    await loaded(1);
    fireEvent.change(titleField(), { target: { value: '改过的标题' } });
    typeInBody('+');
    await go('/notes/2');
    await loaded(2);
    expect(titleField().value).toBe('笔记二');
    await go('/notes/1');
    await loaded(1);
    expect(titleField().value).toBe('改过的标题');
    expect(editor().state.doc.textContent).toBe('第一篇+');
    expect(screen.getByText('未保存')).toBeTruthy();
    // Undo cannot reach the other note's text, nor the stored text under the draft.
    act(() => {
      editor().commands.undo();
    });
    expect(editor().state.doc.textContent).toBe('第一篇+');

    await go('/notes/2');
    await loaded(2);
    act(() => void useTabStore.getState().closeTab(1));
    await go('/notes/1');
    await loaded(1);
    expect(titleField().value).toBe('笔记一');
    expect(screen.queryByText('未保存')).toBeNull();
  });
});

describe('drafts and other versions', () => {
  it('undone back to the stored text, nothing is unsaved and the draft goes', async () => {
    mount();
    await loaded(1);
    typeInBody('!');
    expect(useTabStore.getState().tabs[0].dirty).toBe(true);
    expect(peekDraft(noteDraftKey(1))?.content).toBe('第一篇!');
    act(() => {
      editor().commands.undo();
    });
    expect(editor().state.doc.textContent).toBe('第一篇');
    expect(screen.queryByText('未保存')).toBeNull();
    expect(useTabStore.getState().tabs[0].dirty).toBe(false);
    expect(peekDraft(noteDraftKey(1))).toBeUndefined();
  });

  it.each([
    ['保留我的', '第一篇!', 2],
    ['保留已保存的', '别处保存的', 1],
    ['另存为新笔记', '别处保存的', 1],
    ['取消', '别处保存的', 1],
  ])('a save from an older version asks; %s', async (choice, stored, updates) => {
    shell.on('create_note', (a) => {
      const input = a.input as { title: string; content: string };
      const made = note(3, input.title, input.content);
      notes.set(3, made);
      return made;
    });
    shell.on('update_note', (a) => {
      const current = notes.get(a.id as number)!;
      const base = a.base as { title: string; content: string } | undefined;
      if (base && (base.title !== current.title || base.content !== current.content)) throw new Reject('笔记已在别处修改');
      const saved = { ...current, ...(a.input as object) };
      notes.set(saved.id, saved);
      return saved;
    });
    mount();
    await loaded(1);
    typeInBody('!');
    notes.set(1, { ...notes.get(1)!, content: '别处保存的' });
    ctrlS();
    const question = await waitFor(() => {
      const q = document.querySelector('[data-conflict-question]');
      expect(q).toBeTruthy();
      return q!;
    });
    expect([...document.querySelectorAll('[data-diff]')].map((l) => l.textContent)).toEqual(['- 别处保存的', '+ 第一篇!']);
    fireEvent.click(button(choice, question));
    await waitFor(() => expect(shell.calls('update_note')).toHaveLength(updates));
    expect(notes.get(1)!.content).toBe(stored);
    if (choice === '取消') {
      expect(screen.getByText('未保存')).toBeTruthy();
      return;
    }
    await waitFor(() => expect(screen.queryByText('未保存')).toBeNull());
    await waitFor(() => expect(editor().state.doc.textContent).toBe(stored));
    expect(peekDraft(noteDraftKey(1))).toBeUndefined();
    if (choice === '另存为新笔记') expect(notes.get(3)).toMatchObject({ title: '笔记一', content: '第一篇!' });
    else expect(notes.has(3)).toBe(false);
  });

  it.each([
    ['恢复未保存的内容', '第一篇 留下的', true],
    ['丢弃', '第一篇', false],
  ])('a draft an earlier run left is offered back with what differs; %s', async (choice, text, kept) => {
    shell.on('list_drafts', () => [
      { key: 'note-1', draft: { title: '笔记一', content: '第一篇 留下的', base: { title: '笔记一', content: '第一篇' } } },
    ]);
    shell.on('delete_draft', () => null).on('save_draft', () => null);
    await loadStoredDrafts();
    mount();
    const question = await waitFor(() => {
      const q = document.querySelector('[data-restore-question]');
      expect(q).toBeTruthy();
      return q!;
    });
    expect([...document.querySelectorAll('[data-diff]')].map((l) => l.textContent)).toEqual(['- 第一篇', '+ 第一篇 留下的']);
    fireEvent.click(button(choice, question));
    await waitFor(() => expect(editor().state.doc.textContent).toBe(text));
    expect(!!screen.queryByText('未保存')).toBe(kept);
    expect(!!useTabStore.getState().tabs[0].dirty).toBe(kept);
    if (!kept) await waitFor(() => expect(sent('delete_draft')).toEqual([{ key: 'note-1' }]));
  });
});

// A pull or import replaced the library under a draft its question did not settle: the draft is
// asked about when its note is next shown, and no save writes it into the new library's note.
describe('a draft of the library before a replace', () => {
  const SNAPSHOT = '快照里的原文';
  const question = () => document.querySelector('[data-set-aside-question]');
  const draftQuestion = () => waitFor(() => expect(document.querySelector('[data-draft-question]')).toBeTruthy());

  beforeEach(() => {
    resetLibraryReplace();
    let next = 3;
    shell.on('create_note', (a) => {
      const input = a.input as { title: string; content: string };
      const made = note(next++, input.title, input.content);
      notes.set(made.id, made);
      return made;
    });
    shell.on('save_draft', () => null).on('delete_draft', () => null);
  });

  /** Types into note 1, then leaves it for another page: a hidden tab with unsaved text. */
  async function draftInHiddenTab(go: (to: string) => Promise<void>, text = '本机') {
    await loaded(1);
    typeInBody(text);
    await go('/elsewhere');
  }

  const replace = async () => {
    notes.set(1, note(1, '笔记一', SNAPSHOT));
    await act(() => libraryReplaced());
  };

  // How a draft comes to be unsettled by the replace's question.
  const origins: [string, (go: (to: string) => Promise<void>) => Promise<void>][] = [
    [
      'typed after the question',
      async (go) => {
        await act(async () => void (await settleDraftsBeforeReplace({ kind: 'pull' })));
        await draftInHiddenTab(go);
        await replace();
      },
    ],
    [
      'changed after it was to be discarded',
      async (go) => {
        await draftInHiddenTab(go, '本');
        const asked = settleDraftsBeforeReplace({ kind: 'pull' });
        await draftQuestion();
        fireEvent.click(button('丢弃', document.querySelector('[data-draft-question]')!));
        expect(await asked).toBe(true);
        putDraft(noteDraftKey(1), { title: '笔记一', content: '第一篇本机', base: { title: '笔记一', content: '第一篇' } });
        await replace();
      },
    ],
    [
      'kept, but its new note could not be made',
      async (go) => {
        await draftInHiddenTab(go);
        const asked = settleDraftsBeforeReplace({ kind: 'pull' });
        await draftQuestion();
        fireEvent.click(button('存为新笔记', document.querySelector('[data-draft-question]')!));
        expect(await asked).toBe(true);
        let failed = false;
        const made = shell.handlers.get('create_note')!;
        shell.on('create_note', (a) => {
          if (failed) return made(a);
          failed = true;
          throw new Reject('磁盘已满');
        });
        await replace();
      },
    ],
  ];

  it.each(origins.flatMap(([what, origin]) => (['存为新笔记', '丢弃'] as const).map((answer) => [what, answer, origin] as const)))(
    '%s: asked when the tab is shown again; %s',
    async (_, answer, origin) => {
      const { go } = mount();
      await origin(go);
      expect(draftSetAside(1)).toBe(true);
      expect(useTabStore.getState().tabs.find((t) => t.id === 1)?.dirty).toBe(true);
      expect([...notes.values()].map((n) => n.content)).toEqual([SNAPSHOT, '第二篇']);

      await go('/notes/1');
      await loaded(1);
      const asked = await waitFor(() => {
        expect(question()).toBeTruthy();
        return question()!;
      });
      expect(document.body.textContent).toContain('「笔记一」有拉取之前未保存的更改');
      // Until it is answered the note shows as stored, and a save writes nothing.
      expect(editor().state.doc.textContent).toBe(SNAPSHOT);
      ctrlS();
      await settle();
      expect(shell.calls('update_note')).toHaveLength(0);

      fireEvent.click(button(answer, asked));
      await waitFor(() => expect(question()).toBeNull());
      await waitFor(() => expect(useTabStore.getState().tabs.find((t) => t.id === 1)?.dirty).toBe(false));
      expect(draftSetAside(1)).toBe(false);
      expect(peekDraft(noteDraftKey(1))).toBeUndefined();
      const kept = [...notes.values()].filter((n) => n.id > 2).map((n) => [n.title, n.content]);
      expect(kept).toEqual(answer === '存为新笔记' ? [['笔记一', '第一篇本机']] : []);
      expect(notes.get(1)!.content).toBe(SNAPSHOT);
      ctrlS();
      await waitFor(() => expect(shell.calls('update_note')).toHaveLength(1));
      expect(notes.get(1)!.content).toBe(SNAPSHOT);
    },
  );

  it('the note on screen asks at once, and a draft an earlier run left is asked about, not offered back', async () => {
    shell.on('list_drafts', () => [
      { key: 'note-2', draft: { title: '笔记二', content: '第二篇 留下的', base: { title: '笔记二', content: '第二篇' } } },
    ]);
    await loadStoredDrafts();
    const { go } = mount();
    await loaded(1);
    await act(async () => void (await settleDraftsBeforeReplace({ kind: 'import' })));
    typeInBody('本机');
    await replace();
    await waitFor(() => expect(question()).toBeTruthy());
    expect(document.body.textContent).toContain('「笔记一」有导入之前未保存的更改');
    await waitFor(() => expect(editor().state.doc.textContent).toBe(SNAPSHOT));
    fireEvent.click(button('丢弃', question()!));
    await waitFor(() => expect(question()).toBeNull());
    expect(peekOfferedDraft(noteDraftKey(2))).toBeTruthy();

    await go('/notes/2');
    await loaded(2);
    await waitFor(() => expect(question()).toBeTruthy());
    expect(document.body.textContent).toContain('「笔记二」有导入之前未保存的更改');
    expect(document.querySelector('[data-restore-question]')).toBeNull();
    expect(editor().state.doc.textContent).toBe('第二篇');
    fireEvent.click(button('存为新笔记', question()!));
    await waitFor(() => expect(notes.get(3)).toMatchObject({ title: '笔记二', content: '第二篇 留下的' }));
    expect(peekOfferedDraft(noteDraftKey(2))).toBeUndefined();
    expect(notes.get(2)!.content).toBe('第二篇');
  });
});

describe('following a wiki link', () => {
  const click = async (title: string) => {
    const link = document.createElement('span');
    link.setAttribute('data-wiki-link', title);
    act(() => {
      editor().commands.setContent(`[[${title}]]`, { contentType: 'markdown' } as never);
    });
    const el = document.querySelector(`[data-wiki-link="${title}"]`) ?? link;
    fireEvent.mouseDown(el, { ctrlKey: true });
    fireEvent.click(el, { ctrlKey: true });
  };

  it.each([
    { name: 'one note of that title opens', results: [[2, 'Plan']], to: '/notes/2', text: null },
    {
      name: 'only a similar one opens with a hint',
      results: [[2, 'Plan B']],
      to: '/notes/2',
      text: '未找到同名笔记，跳转到相近的「Plan B」',
    },
    { name: 'nothing found is a warning', results: [], to: '/notes/1', text: '未找到笔记「Plan」' },
  ])('$name', async ({ results, to, text }) => {
    shell.on('search_link_targets', () => results);
    const { location } = mount();
    await loaded(1);
    await click('Plan');
    await waitFor(() => expect(shell.calls('search_link_targets').at(-1)?.args).toEqual({ keyword: 'Plan', limit: 20 }));
    await waitFor(() => expect(location()).toBe(to));
    if (text) expect(await screen.findByText(text)).toBeTruthy();
  });

  it('two live notes of the title open the chooser; a click opens the one chosen', async () => {
    notes.set(5, note(5, 'Plan', '', { folder_id: 10 }));
    notes.set(6, note(6, 'Plan'));
    shell.on('search_link_targets', () => [
      [5, 'Plan'],
      [6, 'Plan'],
      [7, 'Plan'],
    ]);
    const { location } = mount();
    await loaded(1);
    await click('Plan');
    expect(await screen.findByText('「Plan」存在 2 条同名笔记')).toBeTruthy();
    expect(screen.getByText(/文件夹 #10 · 更新于/)).toBeTruthy();
    expect(screen.getByText(/未分类 · 更新于/)).toBeTruthy();
    fireEvent.click(document.querySelector('[data-choice="6"]')!);
    await waitFor(() => expect(location()).toBe('/notes/6'));
  });

  it('a failed search is reported', async () => {
    shell.on('search_link_targets', () => {
      throw new Reject('boom');
    });
    mount();
    await loaded(1);
    await click('Plan');
    expect(await screen.findByText('跳转失败: boom')).toBeTruthy();
  });
});

describe('folder, tags, pin, source file, export and delete', () => {
  it('choosing the folder moves the note at once', async () => {
    mount();
    await loaded(1);
    fireEvent.mouseDown(document.querySelector('.editor-meta .ant-select input')!);
    fireEvent.click(await screen.findByText('工作 / 周报'));
    expect(await screen.findByText('已移动')).toBeTruthy();
    expect(sent('move_note_to_folder')).toEqual([{ noteId: 1, folderId: 11 }]);
  });

  it('a typed name that only starts an existing tag is created and attached with Enter', async () => {
    mount();
    await loaded(1);
    const input = document.querySelector<HTMLInputElement>('[data-meta="tags"] input')!;
    fireEvent.mouseDown(input);
    fireEvent.change(input, { target: { value: '读书' } });
    expect(await screen.findByText('+ 创建标签「读书」')).toBeTruthy();
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(await screen.findByText('已创建并添加「读书」')).toBeTruthy();
    expect(sent('create_tag')).toEqual([{ name: '读书' }]);
    expect(sent('add_tag_to_note')).toEqual([{ noteId: 1, tagId: 2 }]);
    expect(sent('get_note_tags')).toHaveLength(2);
  });

  it('Enter that ends an input-method composition creates nothing', async () => {
    mount();
    await loaded(1);
    const input = document.querySelector<HTMLInputElement>('[data-meta="tags"] input')!;
    fireEvent.mouseDown(input);
    fireEvent.change(input, { target: { value: '读书' } });
    fireEvent.keyDown(input, { key: 'Enter', keyCode: 229 });
    await settle();
    expect(shell.calls('create_tag')).toHaveLength(0);
  });

  it('pin shows the new state', async () => {
    mount();
    await loaded(1);
    fireEvent.click(button('置顶'));
    expect(await screen.findByText('已置顶')).toBeTruthy();
    expect(button('取消置顶')).toBeTruthy();
  });

  it.each([
    { type: 'md' as const, path: '/home/u/a.md', label: 'MD', opens: true },
    { type: 'docx' as const, path: 'sources/1.docx', label: 'DOCX', opens: true },
    { type: 'pdf' as const, path: 'pdfs/1.pdf', label: 'PDF', opens: false },
  ])('the $label source file button', async ({ type, path, label, opens }) => {
    notes.set(1, note(1, '来源', '', { source_file_path: path, source_file_type: type }));
    shell.on('get_source_file_absolute_path', () => `/data/${path}`).on('plugin:opener|open_path', () => null);
    mount();
    await loaded(1);
    fireEvent.click(button(new RegExp(label)));
    if (opens) {
      await waitFor(() => expect(sent('plugin:opener|open_path')).toEqual([{ path: `/data/${path}` }]));
    } else {
      const frame = (await screen.findByTitle('PDF 预览')) as HTMLIFrameElement;
      expect(frame.getAttribute('src')).toBe(`/asset/${encodeURIComponent(`/data/${path}`)}`);
      expect(screen.getByText('来源 · 原始 PDF')).toBeTruthy();
    }
  });

  it('a source file that is gone is a warning', async () => {
    notes.set(1, note(1, '来源', '', { source_file_path: 'pdfs/1.pdf', source_file_type: 'pdf' }));
    shell.on('get_source_file_absolute_path', () => null);
    mount();
    await loaded(1);
    fireEvent.click(button(/PDF/));
    expect(await screen.findByText('原始文件丢失或未关联')).toBeTruthy();
  });

  it.each([
    { answer: '/out/a_b_c.md', exports: 1, text: '导出成功' },
    { answer: null, exports: 0, text: null },
  ])('export proposes a safe name and writes to the chosen path ($answer)', async ({ answer, exports, text }) => {
    notes.set(1, note(1, 'a/b:c'));
    shell.on('plugin:dialog|save', () => answer).on('export_single_note', () => null);
    mount();
    await loaded(1);
    fireEvent.click(button('导出为 Markdown'));
    await waitFor(() => expect(shell.calls('plugin:dialog|save')).toHaveLength(1));
    expect(sent('plugin:dialog|save')[0].options).toEqual({ defaultPath: 'a_b_c.md', filters: [{ name: 'Markdown', extensions: ['md'] }] });
    await settle();
    expect(shell.calls('export_single_note')).toHaveLength(exports);
    if (text) expect(await screen.findByText(text)).toBeTruthy();
  });

  it('delete asks, moves the note to the trash, closes its tab and shows the list', async () => {
    const { location } = mount();
    await loaded(1);
    fireEvent.click(button('删除'));
    const bubble = await screen.findByText('确认删除此笔记？');
    fireEvent.click(button(/^(确定|OK)$/, bubble.closest('.ant-popover') as HTMLElement));
    await waitFor(() => expect(location()).toBe('/notes'));
    expect(sent('delete_note')).toEqual([{ id: 1 }]);
    expect(useTabStore.getState().tabs).toEqual([]);
  });

  it('a failed delete keeps the bubble open with the error', async () => {
    shell.on('delete_note', () => {
      throw new Reject('数据库错误: locked');
    });
    const { location } = mount();
    await loaded(1);
    fireEvent.click(button('删除'));
    const bubble = await screen.findByText('确认删除此笔记？');
    fireEvent.click(button(/^(确定|OK)$/, bubble.closest('.ant-popover') as HTMLElement));
    expect(await screen.findByText('数据库错误: locked')).toBeTruthy();
    expect(screen.getByText('确认删除此笔记？')).toBeTruthy();
    expect(location()).toBe('/notes/1');
  });
});
