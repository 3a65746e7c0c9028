import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { message, Modal } from 'antd';
import type { SyncHistoryItem, SyncManifest } from '../../../api/types';
import { useTransport } from '../../../bridge';
import { FakeShell, Reject, settle } from '../../../test/fakeShell';
import { renderWithRouter } from '../../../test/renderWithRouter';
import { SyncHistoryEntry } from './SyncHistoryEntry';
import { PASSWORD_TEXTS, SyncSettings } from './SyncSettings';
import { resetLibraryReplace } from '../../../components/libraryReplace';
import { noteDraftKey, putDraft } from '../../../stores/draftStore';
import { useTabStore } from '../../../stores/tabStore';

// Each case mounts a good part of the UI kit; on a busy machine that takes far beyond a minute.
vi.setConfig({ testTimeout: 240000 });

let shell: FakeShell;
let config: Record<string, string>;
let stored: string[];

const stats = { notesCount: 3, foldersCount: 1, tagsCount: 0, imagesCount: 2, pdfsCount: 1, sourcesCount: 0, assetsSize: 10 };
const manifest: SyncManifest = {
  schemaVersion: 1,
  device: 'desk',
  exportedAt: '2026-12-01T08:00:00Z',
  appVersion: '1.0.0',
  scope: { notes: true, images: true, pdfs: true, sources: true, settings: true },
  stats,
};

// A question left open by a test renews its hold every two minutes; on a slow machine such a
// renewal would land in a later test's record, so each test's timers end with it.
const realSetInterval = globalThis.setInterval;
let intervals: ReturnType<typeof setInterval>[] = [];

beforeEach(() => {
  globalThis.setInterval = ((...args: Parameters<typeof setInterval>) => {
    const id = realSetInterval(...args);
    intervals.push(id);
    return id;
  }) as typeof setInterval;
  shell = new FakeShell();
  useTransport(shell);
  config = {};
  stored = [];
  shell
    .withConfig(() => config)
    .on('sync_has_webdav_password', ({ username }) => stored.includes(String(username)))
    .on('sync_save_webdav_password', ({ username }) => {
      stored.push(String(username));
    })
    .on('sync_list_history', () => [])
    .on('sync_scheduler_reload', () => null)
    .on('sync_hold_auto_push', () => null)
    .on('sync_webdav_test', () => null)
    .on('sync_webdav_push', () => ({ stats, finishedAt: '' }))
    .on('sync_webdav_preview', () => manifest)
    .on('sync_webdav_pull', () => manifest)
    .on('sync_webdav_list_snapshots', () => [{ filename: 'lw-sync-laptop.zip', device: 'laptop' }])
    .on('sync_export_to_file', () => ({ stats, finishedAt: '' }))
    .on('sync_import_from_file', () => manifest)
    .on('sync_read_file_manifest', () => manifest)
    .on('get_dashboard_stats', () => ({ total_notes: 5, total_folders: 0, total_tags: 0, total_links: 0, today_updated: 0, total_words: 0 }));
});

afterEach(() => {
  message.destroy();
  Modal.destroyAll();
  globalThis.setInterval = realSetInterval;
  intervals.forEach(clearInterval);
  intervals = [];
});

const sent = (cmd: string) => shell.calls(cmd).map((c) => c.args);
/** The input of a control marked `attr`, whether the mark sits on the input or on its wrapper. */
const inputOf = (attr: string) => document.querySelector(`input[${attr}], [${attr}] input`) as HTMLInputElement;
const field = (name: string) => (name === 'password' ? (document.querySelector('input[type="password"]') as HTMLInputElement) : inputOf(`data-webdav="${name}"`));
const button = (name: RegExp | string) => screen.getByRole('button', { name });

async function render() {
  renderWithRouter(<SyncSettings />);
  await settle();
  await waitFor(() => expect(shell.calls('sync_list_history').length).toBeGreaterThan(0));
}

/** Clicks the button `ok` of the confirmation dialog titled `title`. */
async function confirm(title: string, ok: RegExp) {
  const box = await waitFor(() => {
    const found = [...document.querySelectorAll('.ant-modal-confirm')].find((b) => b.textContent?.includes(title));
    expect(found).toBeTruthy();
    return found as HTMLElement;
  });
  const button = [...box.querySelectorAll('button')].find((b) => ok.test((b.textContent ?? '').trim()));
  expect(button).toBeTruthy();
  fireEvent.click(button!);
}

describe('sync settings at mount', () => {
  it('with URL, user and a stored password the actions are ready and send no password', async () => {
    config = { 'sync.webdav_url': 'https://dav.example/dav/笔记/', 'sync.webdav_username': 'me@example.com', 'sync.auto_enabled': 'true', 'sync.auto_interval_min': '0' };
    stored = ['me@example.com'];
    await render();
    await waitFor(() => expect(field('url').value).toBe('https://dav.example/dav/笔记/'));
    expect(field('password').value).toBe('');
    expect(screen.getByText('密码已保存')).toBeTruthy();
    expect(inputOf('data-sync-interval').value).toBe('30');
    fireEvent.click(button(/查看云端状态/));
    expect(await screen.findByText('云端快照：desk（2026-12-01T08:00:00Z）· 3 条笔记')).toBeTruthy();
    expect(sent('sync_webdav_preview')).toEqual([{ config: { url: 'https://dav.example/dav/笔记/', username: 'me@example.com' } }]);
    expect(screen.getByText('云端最新快照：desk（2026-12-01T08:00:00Z），3 条笔记')).toBeTruthy();
  });

  it('without a password the actions are disabled, and a test with an empty field only warns', async () => {
    config = { 'sync.webdav_url': 'https://dav.example/dav/', 'sync.webdav_username': 'me' };
    stored = ['me'];
    await render();
    await waitFor(() => expect(screen.getByText('密码已保存')).toBeTruthy());
    fireEvent.click(button(/测试连接/));
    expect(await screen.findByText('请先填写 URL / 用户名 / 密码')).toBeTruthy();
    expect(sent('sync_webdav_test')).toEqual([]);
  });

  it('shows an automatic push result and reloads the history', async () => {
    await render();
    const before = shell.calls('sync_list_history').length;
    act(() => shell.emit('sync:auto-triggered', { success: false }));
    expect(await screen.findByText('自动同步失败：未知错误')).toBeTruthy();
    await waitFor(() => expect(shell.calls('sync_list_history').length).toBe(before + 1));
  });
});

describe('WebDAV password', () => {
  const typeAll = () => {
    fireEvent.change(field('url'), { target: { value: 'https://dav.example/dav/a/' } });
    fireEvent.change(field('username'), { target: { value: 'me' } });
    fireEvent.change(field('password'), { target: { value: 'app-pass' } });
  };

  it('a successful test offers to save; saving stores the password, URL and user', async () => {
    await render();
    typeAll();
    fireEvent.click(button(/测试连接/));
    expect(await screen.findByText('连接成功')).toBeTruthy();
    await confirm('是否在本机加密保存密码？', /^保\s*存$/);
    expect(await screen.findByText('密码已加密保存到本机')).toBeTruthy();
    expect(sent('sync_webdav_test')).toEqual([{ url: 'https://dav.example/dav/a/', username: 'me', password: 'app-pass' }]);
    expect(sent('sync_save_webdav_password')).toEqual([{ username: 'me', password: 'app-pass' }]);
    expect(config).toMatchObject({ 'sync.webdav_url': 'https://dav.example/dav/a/', 'sync.webdav_username': 'me' });
    await waitFor(() => expect(field('password').value).toBe(''));
    expect(screen.getByText('密码已保存')).toBeTruthy();
  });

  it('declining the offer keeps the address and user but not the password', async () => {
    await render();
    typeAll();
    fireEvent.click(button(/测试连接/));
    await confirm('是否在本机加密保存密码？', /不保存/);
    expect(await screen.findByText(PASSWORD_TEXTS.notSaved)).toBeTruthy();
    expect(sent('sync_save_webdav_password')).toEqual([]);
    expect(config).toEqual({ 'sync.webdav_url': 'https://dav.example/dav/a/', 'sync.webdav_username': 'me' });
  });

  it('a failed test says so', async () => {
    shell.on('sync_webdav_test', () => {
      throw new Reject('WebDAV 认证失败（401）');
    });
    await render();
    typeAll();
    fireEvent.click(button(/测试连接/));
    expect(await screen.findByText('连接失败: WebDAV 认证失败（401）')).toBeTruthy();
  });
});

describe('sync runs', () => {
  beforeEach(() => {
    config = { 'sync.webdav_url': 'https://dav.example/dav/', 'sync.webdav_username': 'me' };
    stored = ['me'];
  });

  it('a push sends the chosen scope, reloads the history and previews', async () => {
    await render();
    await waitFor(() => expect((button(/推送到云端/) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: '仅元数据' }));
    fireEvent.click(button(/推送到云端/));
    expect(await screen.findByText('已推送 3 条笔记到云端')).toBeTruthy();
    expect(sent('sync_webdav_push')).toEqual([
      {
        scope: { notes: true, images: false, pdfs: false, sources: false, settings: true },
        config: { url: 'https://dav.example/dav/', username: 'me' },
      },
    ]);
    await waitFor(() => expect(sent('sync_webdav_preview')).toHaveLength(1));
  });

  // Both modes replace the notes, and the confirmation says how many on each side.
  it.each([
    ['overwrite', 'asks', '覆盖式拉取 — 危险操作', manifest],
    ['merge', 'asks', '合并拉取 — 笔记将被替换', manifest],
    ['merge', 'asks nothing of a snapshot without notes', null, { ...manifest, scope: { ...manifest.scope, notes: false } }],
  ])('pull in %s mode %s', async (mode, _, title, snapshot) => {
    shell.on('sync_webdav_preview', () => snapshot);
    await render();
    await waitFor(() => expect((button(/从云端拉取/) as HTMLButtonElement).disabled).toBe(false));
    if (mode === 'merge') fireEvent.click(screen.getByText('合并（只添加云端有而本地无的资产）'));
    fireEvent.click(button(/从云端拉取/));
    if (title) {
      expect(await screen.findByText(/本机现有 5 条笔记，将被替换为同步包中的 3 条笔记。/)).toBeTruthy();
      await confirm(title, /继\s*续/);
    }
    expect(await screen.findByText('已拉取：来自 desk（2026-12-01T08:00:00Z），3 条笔记')).toBeTruthy();
    expect(sent('sync_webdav_pull')).toEqual([{ mode, config: { url: 'https://dav.example/dav/', username: 'me' } }]);
  });

  // What this computer changed since its last push is named, and can be pushed instead.
  it('a pull over unsent changes names them and offers to push first', async () => {
    const titles = ['甲', '乙', '', '丁', '戊'];
    shell.on('sync_webdav_preview', () => ({ ...manifest, unsent: { count: 7, titles } }));
    await render();
    await waitFor(() => expect((button(/从云端拉取/) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button(/从云端拉取/));
    expect(await screen.findByText(/有 7 条笔记新建、修改或删除（“甲”、“乙”、“无标题”、“丁”、“戊” 等）/)).toBeTruthy();
    await confirm('覆盖式拉取 — 危险操作', /先推送本机/);
    expect(await screen.findByText('已推送 3 条笔记到云端')).toBeTruthy();
    expect(sent('sync_webdav_pull')).toEqual([]);
    expect(document.querySelector('.ant-modal-confirm')).toBeNull();
  });

  it('a running pull offers to stop it', async () => {
    let finish: (m: SyncManifest) => void = () => {};
    shell.on('sync_webdav_pull', () => new Promise<SyncManifest>((done) => (finish = done)));
    shell.on('sync_stop_run', () => {
      finish(manifest);
      return null;
    });
    await render();
    fireEvent.click(screen.getByText('合并（只添加云端有而本地无的资产）'));
    await waitFor(() => expect((button(/从云端拉取/) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.queryByRole('button', { name: /停\s*止/ })).toBeNull();
    fireEvent.click(button(/从云端拉取/));
    await confirm('合并拉取 — 笔记将被替换', /继\s*续/);
    fireEvent.click(await screen.findByRole('button', { name: /停\s*止/ }));
    await waitFor(() => expect(shell.calls('sync_stop_run')).toHaveLength(1));
    await waitFor(() => expect(screen.queryByRole('button', { name: /停\s*止/ })).toBeNull());
  });

  it('a failed pull reloads the history', async () => {
    shell.on('sync_webdav_pull', () => {
      throw new Reject('上传失败 (507 Insufficient Storage)');
    });
    await render();
    const before = shell.calls('sync_list_history').length;
    fireEvent.click(screen.getByText('合并（只添加云端有而本地无的资产）'));
    await waitFor(() => expect((button(/从云端拉取/) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button(/从云端拉取/));
    await confirm('合并拉取 — 笔记将被替换', /继\s*续/);
    expect(await screen.findByText('拉取失败: 上传失败 (507 Insufficient Storage)')).toBeTruthy();
    await waitFor(() => expect(shell.calls('sync_list_history').length).toBe(before + 1));
  });

  it("pulls another computer's snapshot from the device dialog", async () => {
    await render();
    await waitFor(() => expect((button(/从其他设备拉取/) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button(/从其他设备拉取/));
    const entry = await waitFor(() => {
      const found = document.querySelector('[data-snapshot="lw-sync-laptop.zip"]');
      expect(found).not.toBeNull();
      return found as HTMLElement;
    });
    fireEvent.click(within(entry).getByRole('button', { name: /拉\s*取/ }));
    await confirm('覆盖式拉取 "laptop" 的数据 — 危险操作', /继\s*续/);
    expect(await screen.findByText('已从 laptop 拉取：3 条笔记（2026-12-01T08:00:00Z）')).toBeTruthy();
    expect(sent('sync_webdav_pull')).toEqual([
      { mode: 'overwrite', config: { url: 'https://dav.example/dav/', username: 'me' }, filename: 'lw-sync-laptop.zip' },
    ]);
  });

  it('a failed overwrite import keeps its confirmation open with the error', async () => {
    shell.on('plugin:dialog|open', () => '/tmp/x.zip').on('sync_import_from_file', () => {
      throw new Reject('同步包无效: 缺少 manifest.json');
    });
    await render();
    fireEvent.click(button(/从 ZIP 导入/));
    await confirm('覆盖式导入 — 危险操作', /我已备份，继续/);
    expect(await screen.findByText('导入失败: 同步包无效: 缺少 manifest.json')).toBeTruthy();
    expect(screen.getAllByText('覆盖式导入 — 危险操作').length).toBeGreaterThan(0);
  });

  it('a draft answered 存为新笔记 becomes a new note when the pull succeeds on a retry of its question', async () => {
    resetLibraryReplace();
    let pulls = 0;
    shell
      .on('sync_webdav_pull', () => {
        if (pulls++ === 0) throw new Reject('云端快照在确认之前已被更新，本次未拉取，请重新拉取并确认新的内容');
        return manifest;
      })
      .on('list_drafts', () => [])
      .on('save_draft', () => null)
      .on('delete_draft', () => null)
      .on('create_note', ({ input }) => ({ id: 9, ...(input as object) }));
    useTabStore.getState().openTab({ id: 1, title: '笔记一' }, { background: true });
    useTabStore.getState().setTabDirty(1, true);
    putDraft(noteDraftKey(1), { title: '笔记一', content: '没保存的一句', base: { title: '笔记一', content: '' } });
    await render();
    await waitFor(() => expect((button(/从云端拉取/) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button(/从云端拉取/));
    await confirm('1 个标签页有未保存的更改', /存为新笔记/);
    await confirm('覆盖式拉取 — 危险操作', /^继\s*续$/);
    expect(await screen.findByText(/云端快照在确认之前已被更新/)).toBeTruthy();
    await confirm('覆盖式拉取 — 危险操作', /^继\s*续$/);
    await waitFor(() => expect(sent('create_note')).toEqual([{ input: { title: '笔记一', content: '没保存的一句', folder_id: null } }]));
    useTabStore.getState().closeTab(1);
  });

  // The hold starts before the snapshot is read and ends with the question, whatever the answer;
  // a failed run keeps its question open, and the hold with it.
  describe('automatic pushes wait for the answer', () => {
    const watched = ['sync_webdav_preview', 'sync_webdav_pull', 'sync_read_file_manifest', 'sync_import_from_file', 'sync_webdav_push'];
    const steps = () =>
      (shell.sent as { kind?: string; cmd?: string; args?: { hold?: boolean } }[])
        .filter((f) => f.kind === 'invoke')
        .map((f) => (f.cmd === 'sync_hold_auto_push' ? (f.args?.hold ? 'hold' : 'release') : f.cmd!))
        .filter((c) => c === 'hold' || c === 'release' || watched.includes(c))
        // A slow run renews its hold on the way: only a hold after a release is a new one.
        .filter(
          (
            (held) => (c: string) => {
              if (c === 'hold') return held ? false : (held = true);
              if (c === 'release') held = false;
              return true;
            }
          )(false),
        );
    const pull = () => fireEvent.click(button(/从云端拉取/));
    const importZip = () => fireEvent.click(button(/从 ZIP 导入/));

    it.each([
      ['a confirmed pull', pull, null, '覆盖式拉取 — 危险操作', /^继\s*续$/, ['hold', 'sync_webdav_preview', 'sync_webdav_pull', 'release']],
      ['a declined pull', pull, null, '覆盖式拉取 — 危险操作', /^取\s*消$/, ['hold', 'sync_webdav_preview', 'release']],
      [
        'a pull answered by pushing first',
        pull,
        { ...manifest, unsent: { count: 1, titles: ['甲'] } },
        '覆盖式拉取 — 危险操作',
        /先推送本机/,
        ['hold', 'sync_webdav_preview', 'release', 'sync_webdav_push', 'sync_webdav_preview'],
      ],
      ['a pull with nothing in the folder', pull, 'none', null, null, ['hold', 'sync_webdav_preview', 'release']],
      ['a confirmed import', importZip, null, '覆盖式导入 — 危险操作', /我已备份，继续/, ['hold', 'sync_read_file_manifest', 'sync_import_from_file', 'release']],
    ])('%s', async (_, start, snapshot, title, answer, expected) => {
      shell.on('plugin:dialog|open', () => '/tmp/x.zip');
      if (snapshot) shell.on('sync_webdav_preview', () => (snapshot === 'none' ? null : snapshot));
      await render();
      await waitFor(() => expect((button(/从云端拉取/) as HTMLButtonElement).disabled).toBe(false));
      start();
      if (title && answer) await confirm(title, answer);
      await waitFor(() => expect(steps()).toEqual(expected));
    });

    it('a failed pull keeps the hold until its question is closed', async () => {
      shell.on('sync_webdav_pull', () => {
        throw new Reject('下载失败');
      });
      await render();
      await waitFor(() => expect((button(/从云端拉取/) as HTMLButtonElement).disabled).toBe(false));
      pull();
      await confirm('覆盖式拉取 — 危险操作', /^继\s*续$/);
      expect(await screen.findByText('拉取失败: 下载失败')).toBeTruthy();
      expect(steps()).toEqual(['hold', 'sync_webdav_preview', 'sync_webdav_pull']);
      await confirm('覆盖式拉取 — 危险操作', /^取\s*消$/);
      await waitFor(() => expect(steps()).toEqual(['hold', 'sync_webdav_preview', 'sync_webdav_pull', 'release']));
    });
  });

  it('exports to the chosen file with the UTC date in the suggested name', async () => {
    shell.on('plugin:dialog|save', () => '/tmp/b.zip');
    await render();
    fireEvent.click(button(/导出到 ZIP/));
    expect(await screen.findByText('已导出：3 条笔记 / 3 个资产')).toBeTruthy();
    const options = sent('plugin:dialog|save')[0].options as { defaultPath: string; filters: unknown };
    expect(options.defaultPath).toBe(`lorewell-backup-${new Date().toISOString().slice(0, 10)}.zip`);
    expect(options.filters).toEqual([{ name: 'ZIP', extensions: ['zip'] }]);
  });

  // The bar shows the entry the back end is at while the run goes on, and goes with it.
  it.each([
    ['export', /导出到 ZIP/, '正在导出: app.db', 'plugin:dialog|save', 'sync_export_to_file'],
    ['import', /从 ZIP 导入/, '正在导入: app.db', 'plugin:dialog|open', 'sync_import_from_file'],
  ])('a snapshot file %s shows its progress while it runs', async (kind, label, shown, dialog, command) => {
    let finish: () => void = () => {};
    shell.on(dialog, () => '/tmp/p.zip').on(
      command,
      () => new Promise((done) => (finish = () => done(kind === 'export' ? { stats, finishedAt: '' } : manifest))),
    );
    await render();
    fireEvent.click(button(label));
    if (kind === 'import') await confirm('覆盖式导入 — 危险操作', /我已备份，继续/);
    await waitFor(() => expect(shell.calls(command)).toHaveLength(1));
    await waitFor(() => expect(shell.listenerCount('sync:progress')).toBe(1));
    act(() => shell.emit('sync:progress', { current: 1, total: 4, file_name: 'app.db' }));
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(screen.getByText('1/4')).toBeTruthy();
    act(() => finish());
    await waitFor(() => expect(document.querySelector('[data-transfer-progress]')).toBeNull());
  });

  it('an emptied interval field saves 30 and reloads the scheduler', async () => {
    config['sync.auto_enabled'] = 'true';
    await render();
    const input = inputOf('data-sync-interval');
    await waitFor(() => expect(input.disabled).toBe(false));
    fireEvent.change(input, { target: { value: '' } });
    await waitFor(() => expect(config['sync.auto_interval_min']).toBe('30'));
    expect(shell.calls('sync_scheduler_reload').length).toBeGreaterThan(0);
  });
});

describe('sync history entry', () => {
  const item = (over: Partial<SyncHistoryItem>): SyncHistoryItem => ({
    id: 1,
    direction: 'push',
    startedAt: '2026-12-01 08:00:00',
    finishedAt: null,
    success: true,
    error: null,
    statsJson: '{}',
    ...over,
  });

  it.each([
    ['all zero', item({ statsJson: JSON.stringify({ notesCount: 0, assetsSize: 0 }) }), '推送', 'blue', '（空快照）'],
    ['counts and size', item({ direction: 'pull', statsJson: JSON.stringify({ notesCount: 2, imagesCount: 1, assetsSize: 1536 }) }), '拉取', 'geekblue', '2 笔记1 图片1.5 KB'],
    ['not JSON', item({ direction: 'export', statsJson: 'oops' }), '导出', 'purple', '（无法解析统计）'],
    ['a failure', item({ direction: 'import', success: false, error: '网络中断' }), '导入', 'red', '网络中断'],
    ['a failure without text', item({ success: false }), '推送', 'red', '未知错误'],
    ['an unknown kind', item({ direction: 'mirror' as SyncHistoryItem['direction'] }), 'mirror', null, '（空快照）'],
  ])('%s', (_, entry, label, color, text) => {
    renderWithRouter(<SyncHistoryEntry item={entry} />);
    const tag = document.querySelector('.ant-tag') as HTMLElement;
    expect(tag.textContent).toBe(label);
    if (color) expect(tag.className).toContain(`ant-tag-${color}`);
    else expect(tag.className).not.toMatch(/ant-tag-(blue|red|geekblue|purple|cyan)/);
    expect(document.querySelector('[data-sync-history-item]')!.textContent).toBe(`${label}2026-12-01 08:00:00${text}`);
  });
});
