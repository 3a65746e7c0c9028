import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { Tag } from '../../api/types';
import { FakeShell, Reject, settle } from '../../test/fakeShell';
import { at, note, renderPage } from '../../test/renderPage';
import { TagsPage } from './TagsPage';

/** A back end holding tags; notes per tag come from `notesOf`. */
function backEnd(initial: Tag[], notesOf: (id: number) => ReturnType<typeof note>[] = () => []) {
  let tags = initial.map((t) => ({ ...t }));
  let next = 100;
  const shell = new FakeShell()
    .on('list_tags', () => tags)
    .on('list_notes_by_tag', (a) => {
      const items = notesOf(a.tagId as number).slice(0, a.pageSize as number);
      return { items, total: items.length, page: 1, page_size: 20 };
    })
    .on('create_tag', (a) => {
      if (tags.some((t) => t.name === a.name)) throw new Reject('数据库错误: UNIQUE constraint failed: tags.name');
      const tag = { id: next++, name: a.name as string, color: (a.color as string) ?? null, note_count: 0 };
      tags = [...tags, tag];
      return tag;
    })
    .on('rename_tag', (a) => {
      tags = tags.map((t) => (t.id === a.id ? { ...t, name: a.name as string } : t));
    })
    .on('delete_tag', (a) => {
      tags = tags.filter((t) => t.id !== a.id);
    });
  return { shell, tags: () => tags };
}

const work: Tag = { id: 1, name: '工作', color: '#fa541c', note_count: 2 };
const life: Tag = { id: 2, name: '生活', color: null, note_count: 25 };
const chip = (id: number) => document.querySelector(`[data-tag-id="${id}"]`) as HTMLElement;
const toast = () => [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent).join('\n');
const dialog = () => screen.getByRole('dialog');
const newTag = () => screen.getByRole('button', { name: '新建标签' });
const ok = () => within(dialog()).getByText(/^确\s?定$/);

async function show(tags: Tag[] = [work, life], notesOf?: (id: number) => ReturnType<typeof note>[]) {
  const b = backEnd(tags, notesOf);
  const h = renderPage(<TagsPage />, { route: '/tags', shell: b.shell });
  await waitFor(() => expect(document.querySelector('.ant-card-loading')).toBeNull());
  return { ...h, ...b };
}

describe('tags page', () => {
  it('shows the chips with their counts, in the order given', async () => {
    await show();
    expect([...document.querySelectorAll('[data-tag-id]')].map((c) => c.textContent)).toEqual(['工作2', '生活25']);
    expect(screen.queryByTestId('tag-notes')).toBeNull();
  });

  it('offers the first tag when there is none, also after a failed load', async () => {
    const { shell } = await show([]);
    expect(screen.getByText('还没有标签')).toBeTruthy();
    shell.on('list_tags', () => {
      throw new Reject('数据库错误: no such table: tags');
    });
    fireEvent.click(screen.getByText('创建第一个标签'));
    expect(within(dialog()).getByText('新建标签')).toBeTruthy();
  });

  it('tells a failed tag load and shows the empty state', async () => {
    const shell = new FakeShell().on('list_tags', () => {
      throw new Reject('数据库错误: no such table: tags');
    });
    renderPage(<TagsPage />, { route: '/tags', shell });
    await screen.findByText('还没有标签');
    await waitFor(() => expect(toast()).toContain('数据库错误: no such table: tags'));
  });

  it('lists the first 20 notes of a chosen tag, with excerpts, and opens one', async () => {
    const notes = Array.from({ length: 25 }, (_, i) => note(i + 1, { content: i === 0 ? '' : `<p>${'字'.repeat(120)}</p>` }));
    const h = await show([work, life], (id) => (id === 2 ? notes : []));
    fireEvent.click(chip(2));
    const card = await screen.findByTestId('tag-notes');
    await waitFor(() => expect(card.querySelectorAll('[data-note-id]').length).toBe(20));
    expect(h.shell.calls('list_notes_by_tag')[0].args).toEqual({ tagId: 2, page: 1, pageSize: 20 });
    expect(within(card).getByText('标签「生活」下的笔记')).toBeTruthy();
    const first = card.querySelector('[data-note-id="1"]') as HTMLElement;
    expect(first.textContent).toBe('note 1' + first.lastElementChild!.textContent);
    const second = card.querySelector('[data-note-id="2"]') as HTMLElement;
    expect(second.textContent).toContain('字'.repeat(100));
    expect(second.textContent).not.toContain('字'.repeat(101));
    expect(chip(2).className).toContain('processing');
    fireEvent.click(chip(1));
    await within(card).findByText('该标签下暂无笔记');
    expect(chip(1).className).toContain('processing');
    expect(chip(2).className).not.toContain('processing');
    fireEvent.click(chip(2));
    fireEvent.click(await within(card).findByText('note 3'));
    expect(at(h)).toBe('/notes/3');
  });

  it('creates a tag in the default colour when none is chosen', async () => {
    const { shell } = await show([]);
    fireEvent.click(newTag());
    fireEvent.change(within(dialog()).getByPlaceholderText('输入标签名称'), { target: { value: '读书' } });
    fireEvent.click(ok());
    await waitFor(() => expect(toast()).toContain('创建成功'));
    expect(shell.calls('create_tag')[0].args).toEqual({ name: '读书', color: '#1677ff' });
    await waitFor(() => expect(chip(100)).not.toBeNull());
  });

  it('creates a tag in the colour chosen', async () => {
    const { shell } = await show([]);
    fireEvent.click(newTag());
    expect((within(dialog()).getByPlaceholderText('输入标签名称') as HTMLInputElement).value).toBe('');
    fireEvent.change(within(dialog()).getByPlaceholderText('输入标签名称'), { target: { value: '旅行' } });
    fireEvent.click(dialog().querySelector('[data-color="#52c41a"]') as HTMLElement);
    expect(dialog().querySelector('[data-color="#52c41a"]')?.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(ok());
    await waitFor(() => expect(shell.calls('create_tag').length).toBe(1));
    expect(shell.calls('create_tag')[0].args).toEqual({ name: '旅行', color: '#52c41a' });
  });

  it('stops an empty name in the form and keeps the dialog open when the back end refuses', async () => {
    const { shell } = await show();
    fireEvent.click(newTag());
    fireEvent.click(ok());
    await within(dialog()).findByText('请输入标签名称');
    expect(shell.calls('create_tag')).toEqual([]);
    fireEvent.change(within(dialog()).getByPlaceholderText('输入标签名称'), { target: { value: '工作' } });
    fireEvent.click(ok());
    await waitFor(() => expect(toast()).toContain('数据库错误: UNIQUE constraint failed: tags.name'));
    expect((within(dialog()).getByPlaceholderText('输入标签名称') as HTMLInputElement).value).toBe('工作');
  });

  it.each([
    { what: 'Enter', key: { key: 'Enter', keyCode: 13 }, created: 1 },
    { what: 'the Enter that ends a composition', key: { key: 'Enter', keyCode: 229 }, created: 0 },
  ])('$what in the name box creates $created tag(s)', async ({ key, created }) => {
    const { shell } = await show([]);
    fireEvent.click(newTag());
    const input = within(dialog()).getByPlaceholderText('输入标签名称');
    fireEvent.change(input, { target: { value: '拼音' } });
    fireEvent.keyDown(input, key);
    await settle();
    await waitFor(() => expect(shell.calls('create_tag').length).toBe(created));
  });

  it('renames the chosen tag without a colour field, and the card follows', async () => {
    const { shell } = await show();
    fireEvent.click(chip(1));
    const card = await screen.findByTestId('tag-notes');
    fireEvent.click(within(card).getByText('重命名'));
    expect(within(dialog()).getByText('重命名标签')).toBeTruthy();
    expect(dialog().querySelector('[data-color]')).toBeNull();
    const input = within(dialog()).getByPlaceholderText('输入标签名称') as HTMLInputElement;
    expect(input.value).toBe('工作');
    fireEvent.change(input, { target: { value: '工作 2024' } });
    fireEvent.click(ok());
    await waitFor(() => expect(toast()).toContain('重命名成功'));
    expect(shell.calls('rename_tag')[0].args).toEqual({ id: 1, name: '工作 2024' });
    await waitFor(() => expect(chip(1).textContent).toBe('工作 20242'));
    expect(within(card).getByText('标签「工作 2024」下的笔记')).toBeTruthy();
  });

  it('deletes the chosen tag after the pop-over and hides the card', async () => {
    const { shell, tags } = await show();
    fireEvent.click(chip(2));
    const card = await screen.findByTestId('tag-notes');
    fireEvent.click(within(card).getByText('删除'));
    expect(await screen.findByText('删除标签不会删除关联的笔记')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getAllByText(/^确\s?定$/).at(-1)!);
    });
    await waitFor(() => expect(toast()).toContain('删除成功'));
    expect(shell.calls('delete_tag')[0].args).toEqual({ id: 2 });
    expect(tags().map((t) => t.id)).toEqual([1]);
    await waitFor(() => expect(screen.queryByTestId('tag-notes')).toBeNull());
    await waitFor(() => expect(chip(2)).toBeNull());
  });
});

describe('a library with thousands of tags', () => {
  it('shows every chip of a thousand', async () => {
    const many = Array.from({ length: 1000 }, (_, i) => ({ id: i + 1, name: `t${i}`, color: null, note_count: 0 }));
    await show(many);
    await waitFor(() => expect(document.querySelectorAll('[data-tag-id]').length).toBe(1000));
    expect(chip(1000).textContent).toBe('t9990');
  });
});
