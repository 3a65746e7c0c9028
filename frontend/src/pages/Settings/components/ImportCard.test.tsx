import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { message, Modal } from 'antd';
import type { ScannedFile } from '../../../api/types';
import { useTransport } from '../../../bridge';
import { FakeShell, Reject, settle } from '../../../test/fakeShell';
import { renderWithRouter } from '../../../test/renderWithRouter';
import { ExportCard } from './ExportCard';
import { ImportCard } from './ImportCard';

// Each case mounts a good part of the UI kit; on a busy machine that takes far beyond a minute.
vi.setConfig({ testTimeout: 240000 });

let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
});

afterEach(() => {
  message.destroy();
  Modal.destroyAll();
});

const sent = (cmd: string) => shell.calls(cmd).map((c) => c.args);
const folders = [{ value: 7, label: '工作 / 周报' }];
/** Waits for the element `selector` to be drawn. */
const present = (selector: string) =>
  waitFor(() => {
    const found = document.querySelector(selector);
    expect(found).not.toBeNull();
    return found as HTMLElement;
  });
const errors = (n: number) => Array.from({ length: n }, (_, i) => `错误${i + 1}`);

async function renderImport() {
  renderWithRouter(<ImportCard folders={folders} />);
  await settle();
}

async function scan(files: ScannedFile[]) {
  shell.on('plugin:dialog|open', () => '/home/me/md').on('scan_markdown_folder', () => files);
  await renderImport();
  fireEvent.click(screen.getByRole('button', { name: /扫描 Markdown 文件夹/ }));
}

const files: ScannedFile[] = [
  { path: '/md/a.md', name: 'a', size: 1023 },
  { path: '/md/b.markdown', name: 'b', size: 1024 },
  { path: '/md/c.md', name: 'c', size: 1048576 },
];

describe('Markdown folder import', () => {
  it('a folder without Markdown files says so and opens no dialog', async () => {
    await scan([]);
    expect(await screen.findByText('该文件夹下没有 .md 文件')).toBeTruthy();
    expect(document.querySelector('[data-markdown-selection]')).toBeNull();
  });

  it('lists every file as name.md with its size, all ticked', async () => {
    await scan(files);
    expect(await screen.findByText('选择要导入的文件（共 3 个）')).toBeTruthy();
    const rows = [...document.querySelectorAll('[data-scanned-file]')].map((r) => r.textContent);
    expect(rows).toEqual(['a.md1023 B', 'b.md1.0 KB', 'c.md1.0 MB']);
    expect(screen.getByText('已选 3 / 3')).toBeTruthy();
    expect(screen.getByRole('button', { name: '导入 3 个文件' })).toBeTruthy();
  });

  it('OK with nothing ticked warns and keeps the dialog open', async () => {
    await scan(files);
    fireEvent.click(await screen.findByText('全选 / 取消全选'));
    expect(screen.getByText('已选 0 / 3')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '导入 0 个文件' }));
    expect(await screen.findByText('请至少选择一个文件')).toBeTruthy();
    expect(sent('import_selected_files')).toEqual([]);
    expect(screen.getByText('选择要导入的文件（共 3 个）')).toBeTruthy();
  });

  it('imports the ticked files, shows progress while it runs, and lists ten of twelve errors', async () => {
    shell.on('import_selected_files', () => ({ imported: 2, skipped: 1, errors: errors(12) }));
    await scan(files);
    const row = await present('[data-scanned-file="/md/b.markdown"]');
    fireEvent.click(row.querySelector('input[type="checkbox"]')!);
    // Replies are held: first the two listeners are answered, then the import runs until released.
    shell.autoReply = false;
    fireEvent.click(screen.getByRole('button', { name: '导入 2 个文件' }));
    await act(async () => {
      await settle();
      shell.flush();
      await settle();
    });
    await waitFor(() => expect(shell.calls('import_selected_files')).toHaveLength(1));
    act(() => shell.emit('import:progress', { current: 1, total: 3, file_name: 'a.md' }));
    expect(await screen.findByText('正在导入: a.md')).toBeTruthy();
    expect(screen.getByText('1/3')).toBeTruthy();
    shell.autoReply = true;
    await act(async () => {
      shell.flush();
      await settle();
    });
    expect(await screen.findByText('成功导入 2 篇笔记')).toBeTruthy();
    expect(sent('import_selected_files')).toEqual([{ filePaths: ['/md/a.md', '/md/c.md'], folderId: null }]);
    const result = document.querySelector('[data-transfer-result]') as HTMLElement;
    expect(within(result).getByText('导入完成: 2 篇成功, 1 篇跳过')).toBeTruthy();
    expect(result.querySelectorAll('.ant-list-item')).toHaveLength(10);
    expect(within(result).getByText('还有 2 条错误...')).toBeTruthy();
    await waitFor(() => expect(shell.listenerCount('import:progress')).toBe(0));
    expect(shell.listenerCount('import:done')).toBe(0);
  });
});

describe('PDF and Word imports', () => {
  it('reports the successes and lists only the failures by file name', async () => {
    shell
      .on('plugin:dialog|open', () => ['/a/一.pdf', 'C:\\b\\二.pdf', '/a/三.pdf'])
      .on('import_pdfs', ({ paths }) =>
        (paths as string[]).map((p, i) => ({ sourcePath: p, noteId: i === 0 ? 5 : null, error: i === 0 ? null : '无法读取' })),
      );
    await renderImport();
    fireEvent.click(screen.getByRole('button', { name: /导入 PDF/ }));
    expect(await screen.findByText('成功导入 1 个 PDF')).toBeTruthy();
    expect((await screen.findAllByText('2 个 PDF 导入失败')).length).toBeGreaterThan(0);
    expect(screen.getByText('二.pdf: 无法读取')).toBeTruthy();
    expect(screen.getByText('三.pdf: 无法读取')).toBeTruthy();
    expect(sent('plugin:dialog|open')[0].options).toEqual({ multiple: true, filters: [{ name: 'PDF', extensions: ['pdf'] }] });
  });

  it.each([
    ['none', ['docx']],
    ['libreoffice', ['docx', 'doc']],
  ])('with converter %s the Word dialog offers %j', async (kind, extensions) => {
    shell.on('get_converter_status', () => kind).on('plugin:dialog|open', () => null);
    await renderImport();
    fireEvent.click(screen.getByRole('button', { name: /导入 Word/ }));
    await waitFor(() => expect(sent('plugin:dialog|open')).toHaveLength(1));
    expect(sent('plugin:dialog|open')[0].options).toEqual({ multiple: true, filters: [{ name: 'Word', extensions }] });
  });
});

describe('Markdown export', () => {
  it.each([
    ['no notes', { exported: 0, errors: [], output_dir: '/out' }, null, 0],
    ['twelve errors', { exported: 4, errors: errors(12), output_dir: '/out' }, '成功导出 4 篇笔记到 /out', 10],
  ])('%s', async (_, result, toast, listed) => {
    shell.on('plugin:dialog|open', () => '/out').on('export_notes', () => result);
    renderWithRouter(<ExportCard folders={folders} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /选择导出目录/ }));
    const shown = await present('[data-transfer-result]');
    expect(within(shown).getByText(`导出完成: ${result.exported} 篇笔记`)).toBeTruthy();
    expect(shown.querySelectorAll('.ant-list-item')).toHaveLength(listed);
    expect(shown.textContent).not.toContain('还有');
    if (toast) expect(await screen.findByText(toast)).toBeTruthy();
    else expect(document.querySelector('.ant-message-notice')).toBeNull();
    expect(sent('export_notes')).toEqual([{ outputDir: '/out', folderId: null }]);
  });

  it('a failed export says so', async () => {
    shell.on('plugin:dialog|open', () => '/out').on('export_notes', () => {
      throw new Reject('IO 错误: 只读');
    });
    renderWithRouter(<ExportCard folders={folders} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /选择导出目录/ }));
    expect(await screen.findByText('导出失败: IO 错误: 只读')).toBeTruthy();
  });
});
