// The WebDAV folder: its address, user and password (sealed and stored on this computer when the
// user agrees), and the runs against it: test, push, pull (also another computer's snapshot)
// and the look at what the folder holds.

import { useCallback, useState } from 'react';
import { message } from 'antd';
import {
  getConfig,
  setConfig,
  syncHasWebdavPassword,
  syncSaveWebdavPassword,
  syncWebdavListSnapshots,
  syncWebdavPreview,
  syncWebdavPull,
  syncWebdavPush,
  syncWebdavTest,
} from '../../../api/commands';
import type { ImportMode, RemoteSnapshot, SyncManifest, SyncScope, WebDavConfig } from '../../../api/types';
import { confirmAction } from '../../../components/confirmAction';
import { showError } from '../../../feedback';
import { holdAutoPush } from '../autoPushHold';
import { replaceLibrary } from '../replaceLibrary';
import { PASSWORD_TEXTS, replaceAsk } from '../syncQuestions';
import type { SyncRuns } from './useSyncRuns';

const overwritePull = (chosenMode: ImportMode, device?: string) =>
  chosenMode === 'overwrite'
    ? {
        title: device === undefined ? '覆盖式拉取 — 危险操作' : `覆盖式拉取 "${device}" 的数据 — 危险操作`,
        content: '本地所有数据将被云端数据替换。确定继续？',
        okText: '继续',
      }
    : null;

export function useWebDavSettings(runs: SyncRuns, scope: SyncScope, mode: ImportMode) {
  const { live, setBusy, run, countsFor } = runs;
  const [url, setUrl] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [stored, setStored] = useState(false);
  const [latest, setLatest] = useState<SyncManifest | null>(null);
  const [deviceOpen, setDeviceOpen] = useState(false);
  const [remote, setRemote] = useState<RemoteSnapshot[]>([]);

  /** A stored password stands in for an empty field. */
  const ready = url !== '' && username !== '' && (password !== '' || stored);
  const config = (): WebDavConfig => ({ url, username, password: password || undefined });

  /** Reads the stored folder and user, and whether a password is stored for that user. */
  const load = useCallback(async () => {
    const read = (key: string) => getConfig(key).catch(() => '');
    const storedUrl = await read('sync.webdav_url');
    const storedUser = await read('sync.webdav_username');
    if (!live.current) return;
    // What the user typed meanwhile is kept.
    if (storedUrl) setUrl((u) => u || storedUrl);
    if (storedUser) {
      setUsername((u) => u || storedUser);
      const has = await syncHasWebdavPassword(storedUser).catch(() => false);
      if (live.current) setStored(has === true);
    }
  }, [live]);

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

  /** Tries the typed address, user and password; once they work, offers to store the password. */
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

  /** Asks with the snapshot's counts (read from the folder first), then pulls. */
  const askAndPull = async (device: string | undefined, filename: string | undefined, done: (m: SyncManifest) => void) => {
    const [chosenMode, cfg] = [mode, config()];
    const answered = await holdAutoPush();
    const counts = await countsFor('pulling', '拉取失败: ', () => syncWebdavPreview(cfg, filename));
    if (!counts) return answered();
    void replaceLibrary(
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

  /** Opens the list of every computer's snapshot in the folder. */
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

  return {
    url,
    setUrl,
    username,
    setUsername,
    password,
    setPassword,
    stored,
    ready,
    latest,
    remote,
    deviceOpen,
    closeDevices: () => setDeviceOpen(false),
    load,
    test,
    /** The save button's: stores what the fields hold, without a test. */
    saveTyped: () => savePassword(username, password, url).catch(() => {}),
    preview,
    push,
    pull,
    pullFrom,
    listDevices,
  };
}

export type WebDavSettings = ReturnType<typeof useWebDavSettings>;
