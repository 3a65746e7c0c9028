import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { message, Modal } from 'antd';
import type { Folder } from '../api/types';
import { useTransport } from '../bridge';
import { FakeShell, Reject, settle } from '../test/fakeShell';
import { renderWithRouter } from '../test/renderWithRouter';
import { FolderTree } from './FolderTree';

let shell: FakeShell;
let folders: Folder[];

const f = (id: number, name: string, children: Folder[] = []): Folder => ({
  id,
  name,
  parent_id: null,
  sort_order: 0,
  children,
  note_count: 0,
});

beforeEach(() => {
  folders = [f(1, '工作', [f(11, '周报')]), f(2, '生活')];
  shell = new FakeShell()
    .on('list_folders', () => folders)
    .on('create_folder', (a) => f(99, a.name as string))
    .on('rename_folder', () => null)
    .on('delete_folder', () => null);
  useTransport(shell);
  // The tree draws the rows that fit its box; jsdom lays nothing out.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
});

afterEach(() => {
  vi.restoreAllMocks();
  message.destroy();
  Modal.destroyAll();
});

async function mount(path = '/') {
  const view = renderWithRouter(<FolderTree />, path);
  await screen.findByText('周报');
  return view;
}

const sent = (cmd: string) => shell.calls(cmd).map((c) => c.args);
const title = (name: string) => screen.getByText(name);

describe('folder tree', () => {
  it('opens fully at start, and again after a change once the user collapsed everything', async () => {
    const { container } = await mount();
    expect(screen.getByText('周报')).toBeTruthy();
    const switcher = container.querySelector('.ant-tree-switcher_open')!;
    fireEvent.click(switcher);
    await waitFor(() => expect(screen.queryByText('周报')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: '新建文件夹' }));
    const input = await screen.findByPlaceholderText('文件夹名称');
    fireEvent.change(input, { target: { value: '新的' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(await screen.findByText('周报')).toBeTruthy();
    expect(sent('create_folder')).toEqual([{ name: '新的' }]);
  });

  it.each([
    { name: 'Enter commits the trimmed name', keys: [{ key: 'Enter' }], typed: '  计划 ', created: [{ name: '计划' }] },
    { name: 'Enter that ends an IME composition does not', keys: [{ key: 'Enter', isComposing: true }], typed: '计划', created: [], blur: false },
    { name: 'Enter with key code 229 does not', keys: [{ key: 'Enter', keyCode: 229 }], typed: '计划', created: [], blur: false },
    { name: 'leaving the input commits', keys: [], typed: '计划', created: [{ name: '计划' }] },
    { name: 'a blank name creates nothing', keys: [{ key: 'Enter' }], typed: '   ', created: [] },
    { name: 'Escape creates nothing, also when the input then loses focus', keys: [{ key: 'Escape' }], typed: '计划', created: [] },
  ])('new top-level folder: $name', async ({ keys, typed, created, blur = true }) => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '新建文件夹' }));
    const input = await screen.findByPlaceholderText('文件夹名称');
    fireEvent.change(input, { target: { value: typed } });
    for (const k of keys) fireEvent.keyDown(input, k);
    if (blur) fireEvent.blur(input);
    await settle();
    expect(sent('create_folder')).toEqual(created);
  });

  it('keeps the input open with its text and shows the error when creating fails', async () => {
    shell.on('create_folder', () => {
      throw new Reject('参数无效: 文件夹名称不能为空');
    });
    await mount();
    fireEvent.click(screen.getByRole('button', { name: '新建文件夹' }));
    const input = await screen.findByPlaceholderText('文件夹名称');
    fireEvent.change(input, { target: { value: 'x' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(await screen.findByText('参数无效: 文件夹名称不能为空')).toBeTruthy();
    expect((screen.getByPlaceholderText('文件夹名称') as HTMLInputElement).value).toBe('x');
  });

  it('a click lists the folder’s notes; a second click within 300 ms renames instead', async () => {
    const now = vi.spyOn(Date, 'now');
    const { location } = await mount();
    now.mockReturnValue(1000);
    fireEvent.click(title('生活'));
    expect(location()).toBe('/notes?folder=2');
    now.mockReturnValue(1400);
    fireEvent.click(title('生活'));
    expect(screen.queryByDisplayValue('生活')).toBeNull();
    now.mockReturnValue(1550);
    fireEvent.click(title('生活'));
    const input = (await screen.findByDisplayValue('生活')) as HTMLInputElement;
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 2]);
  });

  it.each([
    { typed: '生活', sent: [] },
    { typed: '   ', sent: [] },
    { typed: ' 日常 ', sent: [{ id: 2, name: '日常' }] },
  ])('renaming to $typed sends $sent', async ({ typed, sent: want }) => {
    const { container } = await mount();
    fireEvent.click(title('生活'));
    fireEvent.keyDown(container.querySelector('[data-folder-area]')!, { key: 'F2' });
    const input = await screen.findByDisplayValue('生活');
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(screen.queryByDisplayValue(typed)).toBeNull());
    expect(sent('rename_folder')).toEqual(want);
  });

  it('offers the context menu’s choices for a folder', async () => {
    const { location } = await mount();
    fireEvent.contextMenu(title('工作'));
    fireEvent.click(await screen.findByText('在此新建笔记'));
    expect(location()).toBe('/notes?folder=1&new=1');

    fireEvent.contextMenu(title('生活'));
    fireEvent.click(await screen.findByText('新建子文件夹'));
    const input = await screen.findByPlaceholderText('文件夹名称');
    fireEvent.change(input, { target: { value: '旅行' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(sent('create_folder')).toEqual([{ name: '旅行', parentId: 2 }]));
  });

  it('keeps the delete dialog open with the back end’s refusal, and closes it once deleting works', async () => {
    let refuse = true;
    shell.on('delete_folder', () => {
      if (refuse) throw new Reject('参数无效: 该文件夹下还有子文件夹或笔记，请先清空后再删除');
    });
    await mount();
    fireEvent.contextMenu(title('工作'));
    fireEvent.click(await screen.findByText('删除'));
    const dialog = () => screen.queryAllByText('删除文件夹"工作"');
    await waitFor(() => expect(dialog().length).toBeGreaterThan(0));
    expect(screen.getByText('若文件夹下含有子文件夹或笔记，将拒绝删除。请先清空内容。')).toBeTruthy();
    const ok = () => screen.getAllByRole('button').find((b) => b.textContent?.replace(/\s/g, '') === '删除')!;
    fireEvent.click(ok());
    expect(await screen.findByText('参数无效: 该文件夹下还有子文件夹或笔记，请先清空后再删除')).toBeTruthy();
    expect(dialog().length).toBeGreaterThan(0);
    refuse = false;
    await waitFor(() => expect(ok().className).not.toContain('loading'));
    fireEvent.click(ok());
    await waitFor(() => expect(dialog()).toHaveLength(0));
    expect(sent('delete_folder')).toEqual([{ id: 1 }, { id: 1 }]);
  });

  it('draws only the rows in view of a few hundred deeply nested folders, and data that loops back on itself once', async () => {
    // Ten branches, each a chain thirty folders deep.
    const branches = Array.from({ length: 10 }, (_, b) => {
      let node = f(b * 100 + 30, `leaf-${b}`);
      for (let d = 29; d >= 1; d--) node = f(b * 100 + d, `b${b}-d${d}`, [node]);
      return node;
    });
    const loop = f(5000, 'loop', [f(5001, 'loop-child', [f(5000, 'loop')])]);
    folders = [loop, ...branches];
    const { container } = renderWithRouter(<FolderTree />);
    expect(await screen.findByText('b0-d1')).toBeTruthy();
    expect(screen.getAllByText('loop')).toHaveLength(1);
    // The full path is the title's tooltip.
    expect(screen.getByText('loop-child').getAttribute('title')).toBe('loop / loop-child');
    // Only the rows in view are drawn, not all 302.
    const drawn = () => container.querySelectorAll('[data-folder-id]').length;
    await waitFor(() => expect(drawn()).toBeGreaterThan(10));
    expect(drawn()).toBeLessThan(60);
    expect(screen.queryByText('leaf-9')).toBeNull();
  });

  it('shows the empty state once the folders are read, and its link opens the input', async () => {
    folders = [];
    shell.autoReply = false;
    renderWithRouter(<FolderTree />);
    await act(settle);
    // Not while the answer is on its way: a library with folders would flash "none" at start.
    expect(screen.queryByText('暂无文件夹')).toBeNull();
    shell.autoReply = true;
    act(() => shell.flush());
    await act(settle);
    expect(screen.getByText('暂无文件夹')).toBeTruthy();
    fireEvent.click(screen.getByText('+ 新建文件夹'));
    expect(await screen.findByPlaceholderText('文件夹名称')).toBeTruthy();
    expect(screen.queryByText('暂无文件夹')).toBeNull();
  });
});
