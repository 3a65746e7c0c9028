import { act, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { message } from 'antd';
import type { SyncManifest } from '../../../api/types';
import { useTransport } from '../../../bridge';
import { FakeShell, Reject, settle } from '../../../test/fakeShell';
import { FULL_SCOPE } from '../components/SyncScopeChoice';
import { useSyncRuns } from './useSyncRuns';
import { useWebDavSettings } from './useWebDavSettings';

let shell: FakeShell;
let config: Record<string, string>;
let stored: string[];

const manifest: SyncManifest = {
  schemaVersion: 1,
  device: 'desk',
  exportedAt: '2026-12-01T08:00:00Z',
  appVersion: '1.0.0',
  scope: FULL_SCOPE,
  stats: { notesCount: 3, foldersCount: 1, tagsCount: 0, imagesCount: 0, pdfsCount: 0, sourcesCount: 0, assetsSize: 0 },
};

beforeEach(() => {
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
    .on('sync_webdav_preview', () => manifest);
});

afterEach(() => {
  message.destroy();
});

const mount = () =>
  renderHook(() => {
    const runs = useSyncRuns();
    return useWebDavSettings(runs, FULL_SCOPE, 'overwrite');
  });

describe('the WebDAV settings', () => {
  // A stored password stands in for an empty field, but only the stored user's.
  it.each([
    ['a stored password for the stored user', ['me'], '', '', true, true],
    ['no stored password', [], '', '', false, false],
    ['another user stored', ['you'], '', '', false, false],
    ['an address typed while the stored one loads', ['me'], 'https://typed.example/', '', true, true],
    ['a user typed while the stored one loads', [], '', 'typed-user', false, false],
  ])('at load: %s', async (_, users, typedUrl, typedUser, hasPassword, ready) => {
    config = { 'sync.webdav_url': 'https://dav.example/dav/', 'sync.webdav_username': 'me' };
    stored = users;
    const { result } = mount();
    shell.autoReply = false;
    let loading: Promise<void> = Promise.resolve();
    act(() => {
      loading = result.current.load();
    });
    // What the user types before the stored settings arrive is kept.
    act(() => {
      if (typedUrl) result.current.setUrl(typedUrl);
      if (typedUser) result.current.setUsername(typedUser);
    });
    shell.autoReply = true;
    await act(async () => {
      shell.flush();
      await loading;
    });
    expect(result.current.url).toBe(typedUrl || 'https://dav.example/dav/');
    expect(result.current.username).toBe(typedUser || 'me');
    expect(result.current.stored).toBe(hasPassword);
    expect(result.current.ready).toBe(ready);
  });

  it('a failed password save says so, keeps the typed password and stores nothing', async () => {
    shell.on('sync_save_webdav_password', () => {
      throw new Reject('无法加密保存密码');
    });
    const { result } = mount();
    act(() => {
      result.current.setUrl('https://dav.example/dav/');
      result.current.setUsername('me');
      result.current.setPassword('app-pass');
    });
    await act(() => result.current.saveTyped());
    expect(await screen.findByText('保存失败: 无法加密保存密码')).toBeTruthy();
    expect(result.current.password).toBe('app-pass');
    expect(result.current.stored).toBe(false);
    expect(config).toEqual({});
  });

  it('a failed look at the folder no longer shows the snapshot seen before', async () => {
    const { result } = mount();
    act(() => {
      result.current.setUrl('https://dav.example/dav/');
      result.current.setUsername('me');
      result.current.setPassword('app-pass');
    });
    await act(() => result.current.preview());
    expect(result.current.latest?.device).toBe('desk');
    shell.on('sync_webdav_preview', () => {
      throw new Reject('WebDAV 认证失败（401）');
    });
    await act(() => result.current.preview());
    await act(() => settle());
    expect(result.current.latest).toBeNull();
    await waitFor(() => expect(screen.getByText('查询云端失败: WebDAV 认证失败（401）')).toBeTruthy());
  });
});
