import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { message, Modal } from 'antd';
import type { NoteTemplate, OrphanImageScan } from '../../api/types';
import { useTransport } from '../../bridge';
import { FakeShell, Reject, settle } from '../../test/fakeShell';
import { renderWithRouter } from '../../test/renderWithRouter';
import { SettingsPage } from './SettingsPage';

// The template body is edited in the note editor, tested on its own; plain text stands in here.
vi.mock('../../editor', async () => ({ NoteEditor: (await import('../../test/noteEditorStandIn')).NoteEditor }));

// Each case mounts a good part of the UI kit; on a busy machine that takes far beyond a minute.
vi.setConfig({ testTimeout: 240000 });

let shell: FakeShell;
let config: Record<string, string>;
let templates: NoteTemplate[];

/** The back end of the page's own cards: configuration, launch at login, templates, orphan images. */
function backEnd() {
  shell = new FakeShell();
  useTransport(shell);
  config = {};
  templates = [];
  let nextId = 1;
  shell
    .on('get_system_info', () => ({ os: 'linux', arch: 'x86_64', appVersion: '1.0.0', dataDir: '/d', imagesDir: '/d/i' }))
    .on('plugin:autostart|is_enabled', () => false)
    .on('plugin:autostart|enable', () => null)
    .on('plugin:autostart|disable', () => null)
    .withConfig(() => config)
    .on('list_templates', () => templates)
    .on('create_template', ({ input }) => {
      const t = { id: nextId++, created_at: '', ...(input as object) } as NoteTemplate;
      templates.push(t);
      return t;
    })
    .on('update_template', ({ id, input }) => {
      const i = templates.findIndex((t) => t.id === id);
      templates[i] = { ...templates[i], ...(input as object) };
      return templates[i];
    })
    .on('delete_template', ({ id }) => {
      templates = templates.filter((t) => t.id !== id);
    })
    .on('list_ai_models', () => [])
    .on('list_folders', () => [])
    .on('sync_list_history', () => []);
}

beforeEach(backEnd);

afterEach(() => {
  message.destroy();
  Modal.destroyAll();
});

const sent = (cmd: string) => shell.calls(cmd).map((c) => c.args);
const card = (name: string) => document.querySelector(`[data-settings-card="${name}"]`) as HTMLElement;
const render = async () => {
  const view = renderWithRouter(<SettingsPage />, '/settings');
  await settle();
  return view;
};

describe('settings page', () => {
  it('shows its cards in order and reads what it shows at mount', async () => {
    config = { start_minimized: '1', all_day_reminder_time: '08:30:00' };
    await render();
    const titles = [...document.querySelectorAll('[data-settings-card] > .ant-card-head .ant-card-head-title')].map((e) => e.textContent);
    expect(titles).toEqual(['软件更新', '启动设置', '待办提醒', '导入笔记', '导出 Markdown', 'AI 模型配置', '笔记模板', '同步', '维护']);
    expect(await within(card('update')).findByText('当前版本: 1.0.0')).toBeTruthy();
    await waitFor(() => expect((card('reminder').querySelector('input') as HTMLInputElement).value).toBe('08:30'));
    const minimized = card('startup').querySelector('[data-setting="start-minimized"]') as HTMLButtonElement;
    // Shown as stored, but not to be changed while launch at login is off.
    await waitFor(() => expect(minimized.getAttribute('aria-checked')).toBe('true'));
    expect(minimized.disabled).toBe(true);
  });

  it('keeps its defaults when the loads at mount fail', async () => {
    shell.handlers.delete('get_system_info');
    shell.handlers.delete('plugin:autostart|is_enabled');
    await render();
    expect(within(card('update')).getByText('当前版本: 0.1.0')).toBeTruthy();
    expect((card('reminder').querySelector('input') as HTMLInputElement).value).toBe('09:00');
    expect(document.querySelector('.ant-message')?.textContent ?? '').toBe('');
  });
});

describe('update check', () => {
  it.each([
    ['no update', () => null, '当前已是最新版本'],
    [
      'a failure',
      () => {
        throw new Reject('网络不通');
      },
      '检查更新失败: 网络不通',
    ],
  ])('%s shows a notice', async (_, answer, text) => {
    shell.on('plugin:updater|check', answer);
    await render();
    fireEvent.click(within(card('update')).getByRole('button', { name: /检查更新/ }));
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it('a found update opens the update dialog with its version', async () => {
    shell.on('plugin:updater|check', () => ({ version: '2.0.0', currentVersion: '1.0.0', body: '', date: null, rid: 7 }));
    await render();
    fireEvent.click(within(card('update')).getByRole('button', { name: /检查更新/ }));
    expect(await screen.findByText('2.0.0')).toBeTruthy();
    expect(screen.getAllByText('软件更新').length).toBeGreaterThan(1);
  });
});

describe('start-up switches', () => {
  it.each([
    [true, 'plugin:autostart|enable', '已开启开机启动'],
    [false, 'plugin:autostart|disable', '已关闭开机启动'],
  ])('launch at login %s', async (on, cmd, toast) => {
    shell.on('plugin:autostart|is_enabled', () => !on);
    await render();
    const sw = card('startup').querySelector('[data-setting="autostart"]') as HTMLButtonElement;
    await waitFor(() => expect(sw.getAttribute('aria-checked')).toBe(String(!on)));
    fireEvent.click(sw);
    expect(await screen.findByText(toast)).toBeTruthy();
    expect(shell.calls(cmd)).toHaveLength(1);
    expect(sw.getAttribute('aria-checked')).toBe(String(on));
    // The start-minimised switch follows launch at login.
    expect((card('startup').querySelector('[data-setting="start-minimized"]') as HTMLButtonElement).disabled).toBe(!on);
  });

  it('a refused launch-at-login change leaves the switch as it was', async () => {
    shell.on('plugin:autostart|enable', () => {
      throw new Reject('无法写入自启动项');
    });
    await render();
    const sw = card('startup').querySelector('[data-setting="autostart"]') as HTMLButtonElement;
    fireEvent.click(sw);
    expect(await screen.findByText('设置失败: 无法写入自启动项')).toBeTruthy();
    expect(sw.getAttribute('aria-checked')).toBe('false');
  });

  it.each([
    ['saved', null, '1', 'true'],
    ['refused', '磁盘只读', undefined, 'false'],
  ])('start minimised %s', async (_, failure, stored, shown) => {
    shell.on('plugin:autostart|is_enabled', () => true);
    if (failure)
      shell.on('set_config', () => {
        throw new Reject(failure);
      });
    await render();
    const sw = card('startup').querySelector('[data-setting="start-minimized"]') as HTMLButtonElement;
    await waitFor(() => expect(sw.disabled).toBe(false));
    fireEvent.click(sw);
    if (failure) expect(await screen.findByText(`保存失败: ${failure}`)).toBeTruthy();
    else await waitFor(() => expect(sent('set_config')).toEqual([{ key: 'start_minimized', value: '1' }]));
    expect(config.start_minimized).toBe(stored);
    expect(sw.getAttribute('aria-checked')).toBe(shown);
  });
});

describe('all-day reminder time', () => {
  /** Types a time into the picker and confirms it with Enter, as a keyboard user does. */
  const typeTime = (text: string, composing = false) => {
    const input = card('reminder').querySelector('input') as HTMLInputElement;
    fireEvent.mouseDown(input);
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: text } });
    fireEvent.keyDown(input, { key: 'Enter', code: 'Enter', keyCode: composing ? 229 : 13, isComposing: composing });
  };

  it('saves the chosen time and says so', async () => {
    await render();
    typeTime('07:45');
    expect(await screen.findByText('全天任务提醒时刻已设为 07:45')).toBeTruthy();
    expect(config.all_day_reminder_time).toBe('07:45');
  });

  it('Enter that ends an IME composition saves nothing', async () => {
    await render();
    typeTime('07:45', true);
    await settle();
    expect(sent('set_config')).toEqual([]);
  });

  it('a refused save keeps the previous time', async () => {
    config.all_day_reminder_time = '10:00';
    shell.on('set_config', () => {
      throw new Reject('数据库错误: locked');
    });
    await render();
    typeTime('07:45');
    expect(await screen.findByText('保存失败: 数据库错误: locked')).toBeTruthy();
    fireEvent.blur(card('reminder').querySelector('input')!);
    fireEvent.keyDown(card('reminder').querySelector('input')!, { key: 'Escape' });
    await waitFor(() => expect((card('reminder').querySelector('input') as HTMLInputElement).value).toBe('10:00'));
  });
});

describe('templates', () => {
  const openNew = async () => {
    fireEvent.click(within(card('templates')).getByRole('button', { name: /新建模板/ }));
    return (await screen.findByPlaceholderText('如：会议记录')) as HTMLInputElement;
  };
  const dialog = () => document.querySelector('[data-template-form]')!.closest('.ant-modal') as HTMLElement;

  it('lists the templates, with a dash for an empty description', async () => {
    templates = [
      { id: 1, name: '周报', description: '每周五写', content: '# 本周', created_at: '' },
      { id: 2, name: '会议', description: '', content: '', created_at: '' },
    ];
    await render();
    const rows = await waitFor(() => {
      const r = card('templates').querySelectorAll('tbody tr.ant-table-row');
      expect(r).toHaveLength(2);
      return r;
    });
    expect([...rows].map((r) => [...r.querySelectorAll('td')].slice(0, 2).map((td) => td.textContent))).toEqual([
      ['周报', '每周五写'],
      ['会议', '—'],
    ]);
  });

  it('a failed load says so', async () => {
    shell.on('list_templates', () => {
      throw new Reject('数据库错误: no table');
    });
    await render();
    expect(await screen.findByText('加载模板失败: 数据库错误: no table')).toBeTruthy();
  });

  it('creates a template from the form and reloads the list', async () => {
    await render();
    const name = await openNew();
    expect(screen.getAllByText('新建模板').length).toBeGreaterThan(1);
    fireEvent.change(name, { target: { value: '读书笔记' } });
    fireEvent.change(screen.getByPlaceholderText('简要描述模板用途'), { target: { value: '书名与摘录' } });
    fireEvent.change(screen.getByPlaceholderText('输入模板内容（支持富文本），创建笔记时将自动填充'), {
      target: { value: '## 摘录' },
    });
    fireEvent.click(within(dialog()).getByRole('button', { name: /保\s*存/ }));
    expect(await screen.findByText('模板已创建')).toBeTruthy();
    expect(sent('create_template')).toEqual([{ input: { name: '读书笔记', description: '书名与摘录', content: '## 摘录' } }]);
    await waitFor(() => expect(card('templates').textContent).toContain('读书笔记'));
    expect(shell.calls('list_templates')).toHaveLength(2);
  });

  it('a missing name only marks the field; Enter while composing saves nothing', async () => {
    await render();
    const name = await openNew();
    fireEvent.keyDown(name, { key: 'Enter', keyCode: 229, isComposing: true });
    fireEvent.click(within(dialog()).getByRole('button', { name: /保\s*存/ }));
    expect(await screen.findByText('请输入模板名称')).toBeTruthy();
    expect(sent('create_template')).toEqual([]);
  });

  it('edits a template with its values in the form', async () => {
    templates = [{ id: 4, name: '周报', description: '每周', content: '# 本周', created_at: '' }];
    await render();
    await waitFor(() => expect(card('templates').textContent).toContain('周报'));
    fireEvent.click(within(card('templates')).getByRole('button', { name: '编辑' }));
    const name = (await screen.findByPlaceholderText('如：会议记录')) as HTMLInputElement;
    expect(screen.getAllByText('编辑模板').length).toBeGreaterThan(0);
    expect(name.value).toBe('周报');
    fireEvent.change(name, { target: { value: '月报' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: /保\s*存/ }));
    expect(await screen.findByText('模板已更新')).toBeTruthy();
    expect(sent('update_template')).toEqual([{ id: 4, input: { name: '月报', description: '每周', content: '# 本周' } }]);
  });

  it('a refused save keeps the dialog open with what was typed', async () => {
    shell.on('create_template', () => {
      throw new Reject('参数无效: 模板名称不能为空');
    });
    await render();
    const name = await openNew();
    fireEvent.change(name, { target: { value: '  ' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: /保\s*存/ }));
    expect(await screen.findByText('保存失败: 参数无效: 模板名称不能为空')).toBeTruthy();
    expect((screen.getByPlaceholderText('如：会议记录') as HTMLInputElement).value).toBe('  ');
  });

  it.each([
    ['deleted', null, '模板已删除', 0],
    ['refused', '数据库错误: busy', '删除失败: 数据库错误: busy', 1],
  ])('delete confirmed and %s', async (_, failure, toast, left) => {
    templates = [{ id: 9, name: '草稿', description: '', content: '', created_at: '' }];
    if (failure)
      shell.on('delete_template', () => {
        throw new Reject(failure);
      });
    await render();
    await waitFor(() => expect(card('templates').textContent).toContain('草稿'));
    fireEvent.click(within(card('templates')).getByRole('button', { name: '删除' }));
    expect(await screen.findByText('确认删除此模板？')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^(确\s*定|OK)$/ }));
    expect(await screen.findByText(toast)).toBeTruthy();
    expect(templates).toHaveLength(left);
    // A failed delete keeps its bubble open.
    expect(!!document.querySelector('.ant-popover:not(.ant-popover-hidden)')).toBe(!!failure);
  });
});

describe('orphan images', () => {
  const scanWith = async (result: OrphanImageScan) => {
    shell.on('scan_orphan_images', () => result);
    await render();
    fireEvent.click(within(card('maintenance')).getByRole('button', { name: /扫描孤儿图片/ }));
    await waitFor(() => expect(card('maintenance').querySelector('[data-orphan-result]')).not.toBeNull());
    return card('maintenance').querySelector('[data-orphan-result]')!;
  };

  it('a scan without orphans says the disk is clean', async () => {
    const shown = await scanWith({ count: 0, totalBytes: 0, paths: [], truncated: false });
    expect(shown.textContent).toBe('没有孤儿图片，磁盘干净');
  });

  it('a truncated scan says so in the card and in the preview', async () => {
    const paths = ['/d/lw_assets/images/3/a.png', 'C:\\d\\lw_assets\\images\\4\\b.jpg'];
    const shown = await scanWith({ count: 620, totalBytes: 1048576, paths, truncated: true });
    expect(shown.textContent).toContain('发现 620 张孤儿图片，共 1.00 MB（列表已截断至前 500 条，可多次清理）');
    fireEvent.click(within(shown as HTMLElement).getByRole('button', { name: /查\s*看/ }));
    expect(await screen.findByText('孤儿图片预览（2 / 620）')).toBeTruthy();
    expect(screen.getByText('共 620 张孤儿图片，仅预览前 2 张。清理后会重新扫描剩余文件。')).toBeTruthy();
    const names = [...document.querySelectorAll('[data-orphan-grid] .truncate')].map((e) => [e.textContent, e.getAttribute('title')]);
    expect(names).toEqual([
      ['a.png', paths[0]],
      ['b.jpg', paths[1]],
    ]);
  });

  it('a failed scan says so and keeps the previous result', async () => {
    const shown = await scanWith({ count: 0, totalBytes: 0, paths: [], truncated: false });
    shell.on('scan_orphan_images', () => {
      throw new Reject('IO 错误: denied');
    });
    fireEvent.click(within(card('maintenance')).getByRole('button', { name: /扫描孤儿图片/ }));
    expect(await screen.findByText('扫描失败: IO 错误: denied')).toBeTruthy();
    expect(shown.textContent).toBe('没有孤儿图片，磁盘干净');
  });

  it.each([
    ['all removed', { deleted: 2, freedBytes: 1048576, failed: [] }, '清理完成：删除 2 个文件，释放 1.00 MB'],
    ['some refused', { deleted: 1, freedBytes: 524288, failed: ['/x: 非法路径（不在 images 目录下）'] }, '清理完成：删除 1 个，失败 1 个，释放 0.50 MB'],
  ])('cleaning with %s reports it and scans again', async (_, result, toast) => {
    const shown = await scanWith({ count: 2, totalBytes: 2048, paths: ['/d/a.png', '/d/b.png'], truncated: false });
    shell.on('clean_orphan_images', () => result);
    fireEvent.click(within(shown as HTMLElement).getByRole('button', { name: /立即清理/ }));
    expect(await screen.findByText('将删除 2 个文件，不可撤销。')).toBeTruthy();
    shell.on('scan_orphan_images', () => ({ count: 0, totalBytes: 0, paths: [], truncated: false }));
    fireEvent.click(screen.getByRole('button', { name: /删\s*除/ }));
    expect(await screen.findByText(toast)).toBeTruthy();
    expect(sent('clean_orphan_images')).toEqual([{ paths: ['/d/a.png', '/d/b.png'] }]);
    await waitFor(() => expect(card('maintenance').textContent).toContain('没有孤儿图片，磁盘干净'));
  });

  it('cleaning from the preview closes it when done', async () => {
    const shown = await scanWith({ count: 1, totalBytes: 10, paths: ['/d/a.png'], truncated: false });
    shell.on('clean_orphan_images', () => ({ deleted: 1, freedBytes: 10, failed: [] }));
    fireEvent.click(within(shown as HTMLElement).getByRole('button', { name: /查\s*看/ }));
    const preview = (await screen.findByText('孤儿图片预览（1 / 1）')).closest('.ant-modal') as HTMLElement;
    fireEvent.click(within(preview).getByRole('button', { name: /立即清理/ }));
    expect(await screen.findByText('确认清理这些图片？')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /删\s*除/ }));
      await settle();
    });
    expect(await screen.findByText('清理完成：删除 1 个文件，释放 0.00 MB')).toBeTruthy();
    await waitFor(() => expect(preview.closest('.ant-modal-wrap')?.getAttribute('style') ?? '').toContain('display: none'));
  });
});
