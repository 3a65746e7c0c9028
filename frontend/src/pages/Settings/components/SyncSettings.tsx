import { useEffect, useRef, useState } from 'react';
import { Alert, Button, Card, Checkbox, Divider, Input, InputNumber, Radio, Tag, Typography, message, theme } from 'antd';
import { CloudDownload, CloudUpload, Download, History, Link2, Upload } from 'lucide-react';
import {
  getConfig,
  getDashboardStats,
  setConfig,
  syncExportToFile,
  syncHasWebdavPassword,
  syncImportFromFile,
  syncListHistory,
  syncReadFileManifest,
  syncSaveWebdavPassword,
  syncSchedulerReload,
  syncStopRun,
  syncWebdavListSnapshots,
  syncWebdavPreview,
  syncWebdavPull,
  syncWebdavPush,
  syncWebdavTest,
} from '../../../api/commands';
import { saveDialog } from '../../../api/shell';
import type {
  ImportMode,
  RemoteSnapshot,
  SyncHistoryItem,
  SyncManifest,
  SyncScope,
  TransferProgress as Progressed,
  WebDavConfig,
} from '../../../api/types';
import { confirmAction } from '../../../components/confirmAction';
import { libraryReplaceEnded, libraryReplaced, settleDraftsBeforeReplace } from '../../../components/libraryReplace';
import { useBackEndEvent } from '../../../components/useBackEndEvent';
import { showError } from '../../../feedback';
import { WEBDAV_EXAMPLE_FOLDER, WEBDAV_PRESETS } from '../addresses';
import { holdAutoPush } from '../autoPushHold';
import { intervalOf, snapshotFileName } from '../settingsFormat';
import { DeviceSnapshotsDialog } from './DeviceSnapshotsDialog';
import { choosePaths } from './ImportCard';
import { SyncHistoryDialog } from './SyncHistoryDialog';
import { TransferProgress } from './TransferProgress';

const SCOPE_ITEMS: { key: keyof SyncScope; label: string; hint?: string }[] = [
  { key: 'notes', label: '笔记元数据', hint: '包含文件夹/标签/链接/AI 对话' },
  { key: 'images', label: '图片（lw_assets/）' },
  { key: 'pdfs', label: 'PDF 原文件（pdfs/）', hint: '可能较大' },
  { key: 'sources', label: 'Word 原文件（sources/）' },
  { key: 'settings', label: '应用设置（settings.json）' },
];

const FULL: SyncScope = { notes: true, images: true, pdfs: true, sources: true, settings: true };

const PRESETS: { name: string; scope: SyncScope }[] = [
  { name: '全量', scope: FULL },
  { name: '仅元数据', scope: { notes: true, images: false, pdfs: false, sources: false, settings: true } },
  { name: '笔记+图片', scope: { notes: true, images: true, pdfs: false, sources: false, settings: true } },
];

const ZIP_FILTER = [{ name: 'ZIP', extensions: ['zip'] }];

// The password is sealed for this computer and kept in the library's own configuration, so the
// texts say that rather than naming a system key store.
export const PASSWORD_TEXTS = {
  storedPlaceholder: '•••••（已加密保存在本机，留空使用）',
  saveButton: '加密保存密码',
  offerTitle: '是否在本机加密保存密码？',
  offerText: '保存后下次无需再填写密码，后台自动同步也可直接使用。密码加密后保存在本机，只有这台电脑能解开；同步包里不会带上它。',
  saved: '密码已加密保存到本机',
  notSaved: '地址和用户名已保存；密码仅本次会话有效，关闭应用后推送或拉取前需重新填写；自动同步需要先保存密码',
};

type Busy = 'testing' | 'exporting' | 'importing' | 'pushing' | 'pulling' | 'previewing' | 'listing';

/** Runs that leave a row in the history. */
const RECORDED: Busy[] = ['exporting', 'importing', 'pushing', 'pulling'];

type Ask = { title: string; content: string; okText: string };

/** What both modes replace: the notes of this library by the snapshot's. */
export const replacedNotes = (local: number, incoming: number) =>
  `本机现有 ${local} 条笔记，将被替换为同步包中的 ${incoming} 条笔记。`;

/** What this computer changed since it last pushed or exported, when anything. */
export function unsentText(snapshot: SyncManifest): string {
  const unsent = snapshot.unsent;
  if (!unsent || unsent.count === 0) return '';
  const titles = unsent.titles.map((t) => `“${t.trim() || '无标题'}”`).join('、');
  const more = unsent.count > unsent.titles.length ? ' 等' : '';
  return `自本机上次推送或导出以来，有 ${unsent.count} 条笔记新建、修改或删除（${titles}${more}），继续后这些更改将不在资料库中，只留在本次的安全副本里（可在同步历史中“恢复”）。`;
}

/**
 * The confirmation before an import or pull of `snapshot`: overwrite mode keeps its own and names
 * the notes replaced; merge mode asks only when the snapshot carries notes, which replace ours.
 */
export function replaceAsk(overwriteAsk: Ask | null, mergeTitle: string, snapshot: SyncManifest, localNotes: number): Ask | null {
  if (!snapshot.scope.notes) return overwriteAsk;
  const notes = replacedNotes(localNotes, snapshot.stats.notesCount) + unsentText(snapshot);
  if (overwriteAsk) return { ...overwriteAsk, content: `${notes}${overwriteAsk.content}` };
  return {
    title: mergeTitle,
    content: `合并模式只添加本地没有的图片、PDF、Word 文件，笔记则整体替换：${notes}确定继续？`,
    okText: '继续',
  };
}

const heading = (text: string) => <div style={{ fontSize: 13, fontWeight: 500, margin: '4px 0 6px' }}>{text}</div>;

/** The card "同步": snapshot files, the WebDAV folder with its stored password, automatic pushes and the history. */
export function SyncSettings() {
  const { token } = theme.useToken();
  const [scope, setScope] = useState<SyncScope>(FULL);
  const [mode, setMode] = useState<ImportMode>('overwrite');
  const [url, setUrl] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [stored, setStored] = useState(false);
  const [busy, setBusyState] = useState<Record<Busy, boolean>>({
    testing: false,
    exporting: false,
    importing: false,
    pushing: false,
    pulling: false,
    previewing: false,
    listing: false,
  });
  const [latest, setLatest] = useState<SyncManifest | null>(null);
  const [deviceOpen, setDeviceOpen] = useState(false);
  const [remote, setRemote] = useState<RemoteSnapshot[]>([]);
  const [auto, setAuto] = useState(false);
  const [interval, setIntervalMin] = useState(30);
  const [shownInterval, setShownInterval] = useState<number | null>(30);
  const [history, setHistory] = useState<SyncHistoryItem[]>([]);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [fileProgress, setFileProgress] = useState<Progressed | null>(null);
  const live = useRef(true);

  const setBusy = (key: Busy, on: boolean) => {
    if (live.current) setBusyState((b) => ({ ...b, [key]: on }));
  };

  const ready = url !== '' && username !== '' && (password !== '' || stored);
  const config = (): WebDavConfig => ({ url, username, password: password || undefined });

  const loadHistory = () =>
    syncListHistory(20).then(
      (items) => live.current && setHistory(items),
      () => {},
    );

  useEffect(() => {
    live.current = true;
    (async () => {
      const read = (key: string, fallback: string) => getConfig(key).catch(() => fallback);
      const storedUrl = await read('sync.webdav_url', '');
      const storedUser = await read('sync.webdav_username', '');
      if (!live.current) return;
      // What the user typed meanwhile is kept.
      if (storedUrl) setUrl((u) => u || storedUrl);
      if (storedUser) {
        setUsername((u) => u || storedUser);
        const has = await syncHasWebdavPassword(storedUser).catch(() => false);
        if (live.current) setStored(has === true);
      }
      const enabled = await read('sync.auto_enabled', 'false');
      const minutes = intervalOf(await read('sync.auto_interval_min', '30'));
      if (!live.current) return;
      setAuto(enabled === 'true');
      setIntervalMin(minutes);
      setShownInterval(minutes);
      void loadHistory();
    })();
    return () => {
      live.current = false;
    };
  }, []);

  useBackEndEvent('sync:auto-triggered', (outcome) => {
    if (outcome?.success) message.success('自动同步成功');
    else message.warning(`自动同步失败：${(outcome && 'error' in outcome && outcome.error) || '未知错误'}`);
    void loadHistory();
  });

  // A snapshot file's export or import tells which entry it is at; a run's last one goes with it.
  useBackEndEvent('sync:progress', (progress) => {
    if (live.current) setFileProgress(progress);
  });

  /** Runs `work` under a busy mark; a failure is shown after `failPrefix` and rethrown. */
  const run = async (key: Busy, failPrefix: string, work: () => Promise<void>) => {
    setBusy(key, true);
    try {
      await work();
    } catch (e) {
      showError(e, failPrefix);
      throw e;
    } finally {
      setBusy(key, false);
      if (live.current && (key === 'exporting' || key === 'importing')) setFileProgress(null);
      // Failed runs are recorded too.
      if (RECORDED.includes(key)) void loadHistory();
    }
  };

  /** The snapshot and this library's note count, for the confirmation; none after a shown failure. */
  const countsFor = async (key: Busy, failPrefix: string, snapshot: () => Promise<SyncManifest | null>) => {
    setBusy(key, true);
    try {
      const [m, local] = await Promise.all([snapshot(), getDashboardStats()]);
      if (!m) message.info('云端暂无快照，请先执行一次推送');
      return m ? { snapshot: m, localNotes: local.total_notes } : null;
    } catch (e) {
      showError(e, failPrefix);
      return null;
    } finally {
      setBusy(key, false);
    }
  };

  /**
   * Replaces the library with `work` once the open tabs' unsaved text is settled and `ask` (if
   * any) is confirmed (a failed run keeps the confirmation open); afterwards every open editor
   * shows the new library. `answered` runs once the question is over, whatever the answer.
   */
  const replacing = async (
    kind: 'import' | 'pull',
    ask: Ask | null,
    work: () => Promise<void>,
    answered: () => void,
    extra?: { text: string; run: () => void },
  ) => {
    if (!(await settleDraftsBeforeReplace({ kind }))) return answered();
    if (!ask) {
      try {
        await work();
      } catch {
        libraryReplaceEnded();
        return answered();
      }
      answered();
      return libraryReplaced();
    }
    confirmAction({
      ...ask,
      danger: true,
      onError: () => {},
      onCancel: () => {
        libraryReplaceEnded();
        answered();
      },
      extra: extra && {
        text: extra.text,
        run: () => {
          libraryReplaceEnded();
          answered();
          extra.run();
        },
      },
      // A failed run keeps the question open, and with it the answers about the drafts, for a retry.
      action: async () => {
        await work();
        answered();
        await libraryReplaced();
      },
    });
  };

  const exportZip = async () => {
    let path: string | null;
    try {
      path = await saveDialog({ defaultPath: snapshotFileName(new Date()), filters: ZIP_FILTER });
    } catch (e) {
      return showError(e, '导出失败: ');
    }
    if (!path) return;
    const target = path;
    await run('exporting', '导出失败: ', async () => {
      const { stats } = await syncExportToFile(scope, target);
      message.success(`已导出：${stats.notesCount} 条笔记 / ${stats.imagesCount + stats.pdfsCount + stats.sourcesCount} 个资产`);
    }).catch(() => {});
  };

  const importZip = async () => {
    const [path] = await choosePaths({ multiple: false, filters: ZIP_FILTER });
    if (!path) return;
    const chosenMode = mode;
    const answered = await holdAutoPush();
    const counts = await countsFor('importing', '导入失败: ', () => syncReadFileManifest(path));
    if (!counts) return answered();
    void replacing(
      'import',
      replaceAsk(
        chosenMode === 'overwrite'
          ? {
              title: '覆盖式导入 — 危险操作',
              content: '当前本地所有笔记、图片、PDF、Word 都会被清空并替换为该 ZIP 包里的数据。此操作不可撤销。确定继续？',
              okText: '我已备份，继续',
            }
          : null,
        '合并导入 — 笔记将被替换',
        counts.snapshot,
        counts.localNotes,
      ),
      () =>
        run('importing', '导入失败: ', async () => {
          const m = await syncImportFromFile(path, chosenMode);
          message.success(`已导入：来自 ${m.device}（${m.exportedAt}），${m.stats.notesCount} 条笔记`);
        }),
      answered,
    );
  };

  /** Brings back the library as it was before an import or pull, from that run's safety copy. */
  const restore = async (item: SyncHistoryItem) => {
    const path = item.safetyCopy;
    if (!path) return;
    const answered = await holdAutoPush();
    const counts = await countsFor('importing', '恢复失败: ', () => syncReadFileManifest(path));
    if (!counts) return answered();
    setHistoryOpen(false);
    void replacing(
      'import',
      {
        title: `恢复到 ${item.startedAt} 之前的资料库`,
        content: `${replacedNotes(counts.localNotes, counts.snapshot.stats.notesCount)}恢复前会先为当前资料库再留一份安全副本。确定继续？`,
        okText: '恢复',
      },
      () =>
        run('importing', '恢复失败: ', async () => {
          const m = await syncImportFromFile(path, 'overwrite');
          message.success(`已恢复：${m.stats.notesCount} 条笔记（${m.exportedAt}）`);
        }),
      answered,
    );
  };

  const savePassword = async (user: string, pw: string, folder: string) => {
    try {
      await syncSaveWebdavPassword(user, pw);
      await setConfig('sync.webdav_url', folder);
      await setConfig('sync.webdav_username', user);
    } catch (e) {
      showError(e, '保存失败: ');
      throw e;
    }
    if (!live.current) return;
    setPassword('');
    setStored(true);
    message.success(PASSWORD_TEXTS.saved);
  };

  /** Without the password, the folder and the user are still this computer's settings. */
  const keepAddress = async (folder: string, user: string) => {
    try {
      await setConfig('sync.webdav_url', folder);
      await setConfig('sync.webdav_username', user);
    } catch (e) {
      return showError(e, '保存失败: ');
    }
    message.info(PASSWORD_TEXTS.notSaved);
  };

  const test = async () => {
    if (!url || !username || !password) return void message.warning('请先填写 URL / 用户名 / 密码');
    const [u, user, pw] = [url, username, password];
    setBusy('testing', true);
    try {
      await syncWebdavTest(u, user, pw);
    } catch (e) {
      setBusy('testing', false);
      return showError(e, '连接失败: ');
    }
    message.success('连接成功');
    confirmAction({
      title: PASSWORD_TEXTS.offerTitle,
      content: PASSWORD_TEXTS.offerText,
      okText: '保存',
      cancelText: '不保存',
      danger: false,
      action: () => savePassword(user, pw, u),
      onError: () => {},
      onCancel: () => void keepAddress(u, user),
    });
    setBusy('testing', false);
  };

  const preview = async () => {
    if (!ready) return void message.warning('请先完成 WebDAV 配置并测试连接');
    await run('previewing', '查询云端失败: ', async () => {
      let m: SyncManifest | null;
      try {
        m = await syncWebdavPreview(config());
      } catch (e) {
        if (live.current) setLatest(null);
        throw e;
      }
      if (!live.current) return;
      setLatest(m ?? null);
      if (m) message.success(`云端快照：${m.device}（${m.exportedAt}）· ${m.stats.notesCount} 条笔记`);
      else message.info('云端暂无快照，请先执行一次推送');
    }).catch(() => {});
  };

  const push = async () => {
    await run('pushing', '推送失败: ', async () => {
      const { stats } = await syncWebdavPush(scope, config());
      message.success(`已推送 ${stats.notesCount} 条笔记到云端`);
    }).then(
      () => preview(),
      () => {},
    );
  };

  const overwritePull = (chosenMode: ImportMode, device?: string) =>
    chosenMode === 'overwrite'
      ? {
          title: device === undefined ? '覆盖式拉取 — 危险操作' : `覆盖式拉取 "${device}" 的数据 — 危险操作`,
          content: '本地所有数据将被云端数据替换。确定继续？',
          okText: '继续',
        }
      : null;

  /** Asks with the snapshot's counts (read from the folder first), then pulls. */
  const askAndPull = async (device: string | undefined, filename: string | undefined, done: (m: SyncManifest) => void) => {
    const [chosenMode, cfg] = [mode, config()];
    const answered = await holdAutoPush();
    const counts = await countsFor('pulling', '拉取失败: ', () => syncWebdavPreview(cfg, filename));
    if (!counts) return answered();
    void replacing(
      'pull',
      replaceAsk(
        overwritePull(chosenMode, device),
        device === undefined ? '合并拉取 — 笔记将被替换' : `合并拉取 "${device}" 的数据 — 笔记将被替换`,
        counts.snapshot,
        counts.localNotes,
      ),
      () => run('pulling', '拉取失败: ', async () => done(await syncWebdavPull(chosenMode, cfg, filename))),
      answered,
      // This computer's changes can go to its own snapshot in the folder first.
      counts.snapshot.unsent?.count ? { text: '先推送本机', run: () => void push() } : undefined,
    );
  };

  const pull = () =>
    void askAndPull(undefined, undefined, (m) =>
      message.success(`已拉取：来自 ${m.device}（${m.exportedAt}），${m.stats.notesCount} 条笔记`),
    );

  const pullFrom = (snapshot: RemoteSnapshot) =>
    void askAndPull(snapshot.device, snapshot.filename, (m) => {
      message.success(`已从 ${snapshot.device} 拉取：${m.stats.notesCount} 条笔记（${m.exportedAt}）`);
      if (live.current) setDeviceOpen(false);
    });

  const listDevices = async () => {
    setDeviceOpen(true);
    setBusy('listing', true);
    try {
      const list = await syncWebdavListSnapshots(config());
      if (!live.current) return;
      setRemote(list);
      if (list.length === 0) message.info('云端暂无任何快照');
    } catch (e) {
      showError(e, '列表失败: ');
      if (live.current) setRemote([]);
    } finally {
      setBusy('listing', false);
    }
  };

  const changeAuto = async (on: boolean) => {
    setAuto(on);
    try {
      await setConfig('sync.auto_enabled', on ? 'true' : 'false');
      await syncSchedulerReload();
      message.success(on ? '已启用自动同步' : '已关闭自动同步');
    } catch (e) {
      showError(e);
    }
  };

  /** Saves what the field holds: arrows stay within their bounds, a typed number is kept as typed. */
  const changeInterval = (value: number | null) => {
    const minutes = intervalOf(value);
    setShownInterval(value);
    setIntervalMin(minutes);
    setConfig('sync.auto_interval_min', String(minutes))
      .then(() => syncSchedulerReload())
      .catch(() => {});
  };

  const typedInterval = (text: string) => changeInterval(text.trim() === '' || Number.isNaN(Number(text)) ? null : Number(text));

  return (
    <Card title="同步" size="small" data-settings-card="sync">
      <Alert showIcon type="info" style={{ marginBottom: 16 }} title="将笔记、图片、PDF、Word 等数据同步到 WebDAV 云盘（如坚果云），或导出为 ZIP 文件" />

      {heading('同步范围')}
      <div className="flex flex-wrap" style={{ gap: 4, marginBottom: 4 }}>
        {PRESETS.map((p) => (
          <Button key={p.name} type="link" size="small" style={{ fontSize: 12, paddingInline: 4 }} onClick={() => setScope(p.scope)}>
            {p.name}
          </Button>
        ))}
      </div>
      <div className="flex flex-col" style={{ gap: 4 }} data-sync-scope="">
        {SCOPE_ITEMS.map((item) => (
          <Checkbox
            key={item.key}
            checked={scope[item.key]}
            onChange={(e) => setScope((s) => ({ ...s, [item.key]: e.target.checked }))}
            data-scope={item.key}
          >
            {item.label}
            {item.hint ? (
              <Typography.Text type="secondary" style={{ fontSize: 12, marginLeft: 8 }}>
                ({item.hint})
              </Typography.Text>
            ) : null}
          </Checkbox>
        ))}
      </div>

      <div style={{ marginTop: 12 }}>{heading('导入模式')}</div>
      <Radio.Group
        value={mode}
        onChange={(e) => setMode(e.target.value)}
        options={[
          { value: 'overwrite', label: '覆盖（清空本地，用云端替换）' },
          { value: 'merge', label: '合并（只添加云端有而本地无的资产）' },
        ]}
      />

      <Divider plain>本地 ZIP</Divider>
      <div className="flex flex-wrap" style={{ gap: 8 }}>
        <Button type="primary" icon={<Upload size={14} />} loading={busy.exporting} onClick={exportZip}>
          导出到 ZIP
        </Button>
        <Button icon={<Download size={14} />} loading={busy.importing} onClick={importZip}>
          从 ZIP 导入
        </Button>
      </div>
      {(busy.exporting || busy.importing) && fileProgress ? (
        <div style={{ maxWidth: 420, marginTop: 8 }}>
          <TransferProgress progress={fileProgress} verb={busy.exporting ? '正在导出' : '正在导入'} />
        </div>
      ) : null}

      <Divider plain>WebDAV 云同步</Divider>
      <div className="flex flex-wrap items-center" style={{ gap: 4 }}>
        {heading('WebDAV 服务')}
        {WEBDAV_PRESETS.map((p) => (
          <Button key={p.label} type="link" size="small" onClick={() => setUrl(p.url)}>
            {p.label}
          </Button>
        ))}
      </div>
      <div className="flex flex-col" style={{ maxWidth: 420, gap: 8 }}>
        <Input
          value={url}
          onChange={(e) => setUrl(e.target.value)}
          placeholder={`WebDAV URL（如 ${WEBDAV_EXAMPLE_FOLDER}）`}
          data-webdav="url"
        />
        <Input value={username} onChange={(e) => setUsername(e.target.value)} placeholder="用户名（邮箱）" data-webdav="username" />
        <Input.Password
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          placeholder={stored ? PASSWORD_TEXTS.storedPlaceholder : '应用密码（不是登录密码）'}
          autoComplete="new-password"
          data-webdav="password"
        />
        <div className="flex flex-wrap items-center" style={{ gap: 8 }}>
          <Button icon={<Link2 size={14} />} loading={busy.testing} onClick={test}>
            测试连接
          </Button>
          <Button
            disabled={!username || !password}
            onClick={() => savePassword(username, password, url).catch(() => {})}
          >
            {PASSWORD_TEXTS.saveButton}
          </Button>
          {stored ? <Tag color="green">密码已保存</Tag> : null}
        </div>
      </div>
      {latest ? (
        <Typography.Text type="secondary" style={{ fontSize: 12, display: 'block', marginTop: 8 }} data-latest-snapshot="">
          云端最新快照：{latest.device}（{latest.exportedAt}），{latest.stats.notesCount} 条笔记
        </Typography.Text>
      ) : null}
      <div className="flex flex-wrap" style={{ gap: 8, marginTop: 12 }}>
        <Button type="primary" icon={<CloudUpload size={14} />} disabled={!ready} loading={busy.pushing} onClick={push}>
          推送到云端
        </Button>
        <Button icon={<CloudDownload size={14} />} disabled={!ready} loading={busy.pulling} onClick={pull}>
          从云端拉取
        </Button>
        <Button disabled={!ready} loading={busy.previewing} onClick={preview}>
          查看云端状态
        </Button>
        <Button disabled={!ready} onClick={listDevices}>
          从其他设备拉取…
        </Button>
        {busy.pushing || busy.pulling ? (
          <Button danger onClick={() => void syncStopRun().catch((e) => showError(e))} data-sync-stop="">
            停止
          </Button>
        ) : null}
      </div>

      <Divider plain>自动同步</Divider>
      <div className="flex flex-wrap items-center" style={{ gap: 8 }}>
        <Checkbox checked={auto} onChange={(e) => changeAuto(e.target.checked)} data-sync-auto="">
          启用自动同步
        </Checkbox>
        <Typography.Text type="secondary" style={{ fontSize: 12 }}>
          每
        </Typography.Text>
        <InputNumber
          style={{ width: 80 }}
          min={5}
          max={1440}
          precision={0}
          value={shownInterval}
          disabled={!auto}
          onInput={typedInterval}
          onStep={(value) => changeInterval(value as number)}
          onBlur={() => setShownInterval(interval)}
          data-sync-interval=""
        />
        <Typography.Text type="secondary" style={{ fontSize: 12 }}>
          分钟推送一次
        </Typography.Text>
      </div>
      <div style={{ fontSize: 12, color: token.colorTextTertiary, marginTop: 4 }}>
        默认关闭。启用后应用在后台按设定间隔自动推送到 WebDAV；推送结果会通过消息提示。最小间隔 5 分钟。
      </div>

      <Divider />
      <Button size="small" icon={<History size={14} />} onClick={() => setHistoryOpen(true)}>
        查看同步历史
      </Button>

      <DeviceSnapshotsDialog
        open={deviceOpen}
        loading={busy.listing}
        snapshots={remote}
        pulling={busy.pulling}
        onPull={pullFrom}
        onClose={() => setDeviceOpen(false)}
      />
      <SyncHistoryDialog
        open={historyOpen}
        history={history}
        onClose={() => setHistoryOpen(false)}
        onRestore={(item) => void restore(item)}
      />
    </Card>
  );
}
