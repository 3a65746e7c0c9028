import type { ReactNode } from 'react';
import { act, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { App as KitApp, message } from 'antd';
import { MemoryRouter } from 'react-router';
import type { Note } from '../../../api/types';
import { useTransport } from '../../../bridge';
import { saveNoteTab } from '../../../components/unsavedWork';
import { noteDraftKey, peekDraft } from '../../../stores/draftStore';
import { useTabStore } from '../../../stores/tabStore';
import { FakeShell, Reject, settle } from '../../../test/fakeShell';
import { noteRecord } from '../../../test/records';
import { useNoteDocument } from './useNoteDocument';

let shell: FakeShell;
let notes: Map<number, Note>;

const note = (id: number, title: string, content: string): Note => noteRecord({ id, title, content });

beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
  // Closing the tabs gives up their drafts: each case starts from the stored notes.
  useTabStore.getState().closeAllTabs();
  notes = new Map([
    [1, note(1, '笔记一', '第一篇')],
    [2, note(2, '笔记二', '第二篇')],
  ]);
  const lookup = (id: unknown) => {
    const n = notes.get(id as number);
    if (!n) throw new Reject(`未找到: 笔记 ${id}`);
    return n;
  };
  shell
    .on('get_note', (a) => lookup(a.id))
    .on('list_tags', () => [])
    .on('get_note_tags', () => [])
    .on('get_backlinks', () => [])
    .on('list_drafts', () => [])
    .on('save_draft', () => null)
    .on('delete_draft', () => null)
    .on('find_note_id_by_title_loose', () => null)
    .on('sync_note_links', () => null)
    .on('update_note', (a) => {
      const input = a.input as { title: string; content: string };
      const saved = { ...lookup(a.id), ...input, updated_at: '2024-01-02 10:00:00' };
      notes.set(saved.id, saved);
      return saved;
    });
});

afterEach(() => {
  message.destroy();
});

const wrapper = ({ children }: { children: ReactNode }) => (
  <KitApp>
    <MemoryRouter>{children}</MemoryRouter>
  </KitApp>
);

async function open(id: number) {
  const hook = renderHook(({ noteId }) => useNoteDocument(noteId), { wrapper, initialProps: { noteId: id } });
  await waitFor(() => expect(hook.result.current.note?.id).toBe(id));
  return hook;
}

const tabOf = (id: number) => useTabStore.getState().tabs.find((t) => t.id === id);
const sent = (cmd: string) => shell.calls(cmd).map((c) => c.args);

describe('the note document', () => {
  it('a failed save keeps the text unsaved, in its draft and its tab, and tells the tab it was not saved', async () => {
    shell.on('update_note', () => {
      throw new Reject('数据库错误: disk I/O error');
    });
    const { result } = await open(1);
    act(() => result.current.onBodyChange('第一篇，改过'));
    let saved: boolean | undefined;
    await act(async () => {
      saved = await result.current.save();
    });
    expect(saved).toBe(false);
    expect(await screen.findByText('数据库错误: disk I/O error')).toBeTruthy();
    expect(result.current.dirty).toBe(true);
    expect(result.current.saving).toBe(false);
    expect(peekDraft(noteDraftKey(1))?.content).toBe('第一篇，改过');
    expect(tabOf(1)?.dirty).toBe(true);
    // Closing the tab asks this save, and must not close on a failure as if saved.
    let closed: boolean | undefined;
    await act(async () => {
      closed = await saveNoteTab(1, () => {});
    });
    expect(closed).toBe(false);
    expect(peekDraft(noteDraftKey(1))?.content).toBe('第一篇，改过');
  });

  it('a save asked for while one runs sends nothing and says not saved; the running one saves', async () => {
    const { result } = await open(1);
    act(() => result.current.onBodyChange('第一篇1'));
    shell.autoReply = false;
    let first: Promise<boolean> = Promise.resolve(false);
    let second: Promise<boolean> = Promise.resolve(true);
    act(() => {
      first = result.current.save();
    });
    await act(() => settle());
    expect(result.current.saving).toBe(true);
    act(() => {
      second = result.current.save();
    });
    await act(() => settle());
    shell.autoReply = true;
    let answers: boolean[] = [];
    await act(async () => {
      shell.flush();
      answers = await Promise.all([first, second]);
    });
    expect(answers).toEqual([true, false]);
    expect(sent('update_note')).toHaveLength(1);
    expect(result.current.dirty).toBe(false);
    expect(result.current.saving).toBe(false);
    expect(tabOf(1)?.dirty).toBe(false);
    expect(peekDraft(noteDraftKey(1))).toBeUndefined();
  });

  it('text typed while a save runs stays a draft against the text just saved', async () => {
    const { result } = await open(1);
    act(() => result.current.onBodyChange('第一篇1'));
    shell.autoReply = false;
    let saving: Promise<boolean> = Promise.resolve(false);
    act(() => {
      saving = result.current.save();
    });
    await act(() => settle());
    act(() => result.current.onBodyChange('第一篇12'));
    await act(async () => {
      shell.autoReply = true;
      shell.flush();
      await saving;
    });
    expect(result.current.dirty).toBe(true);
    expect(tabOf(1)?.dirty).toBe(true);
    // The next save starts from what was stored, so it does not count as changed elsewhere.
    expect(peekDraft(noteDraftKey(1))).toMatchObject({ content: '第一篇12', base: { title: '笔记一', content: '第一篇1' } });
    await act(() => result.current.save());
    expect(sent('update_note')[1]).toMatchObject({ input: { content: '第一篇12' }, base: { title: '笔记一', content: '第一篇1' } });
  });

  it('switching notes keeps the unsaved text of the first as its draft and shows it again on return', async () => {
    const hook = await open(1);
    act(() => {
      hook.result.current.onTitleChange('新标题');
      hook.result.current.onBodyChange('改过的正文');
    });
    const bodyOfNoteOne = hook.result.current.onBodyChange;
    shell.autoReply = false;
    hook.rerender({ noteId: 2 });
    // A change the editor still sends for the note before lands nowhere.
    act(() => bodyOfNoteOne('迟到的改动'));
    shell.autoReply = true;
    shell.flush();
    await waitFor(() => expect(hook.result.current.note?.id).toBe(2));
    expect(hook.result.current).toMatchObject({ title: '笔记二', editorContent: '第二篇', dirty: false });
    expect(peekDraft(noteDraftKey(2))).toBeUndefined();
    expect(peekDraft(noteDraftKey(1))).toMatchObject({ title: '新标题', content: '改过的正文' });

    hook.rerender({ noteId: 1 });
    await waitFor(() => expect(hook.result.current.note?.id).toBe(1));
    expect(hook.result.current).toMatchObject({ title: '新标题', editorContent: '改过的正文', dirty: true });
    expect(tabOf(1)).toMatchObject({ title: '新标题', dirty: true });
    await act(() => hook.result.current.save());
    expect(sent('update_note')).toEqual([{ id: 1, input: { title: '新标题', content: '改过的正文', folder_id: null }, base: { title: '笔记一', content: '第一篇' } }]);
  });
});
