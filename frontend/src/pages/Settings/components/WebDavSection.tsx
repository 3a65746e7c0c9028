// The sync card's "WebDAV 云同步": the folder's address, user and password, and the runs against
// the folder.

import { Button, Divider, Input, Tag, Typography } from 'antd';
import { CloudDownload, CloudUpload, Link2 } from 'lucide-react';
import { syncStopRun } from '../../../api/commands';
import { showError } from '../../../feedback';
import { WEBDAV_EXAMPLE_FOLDER, WEBDAV_PRESETS } from '../addresses';
import type { Busy } from '../hooks/useSyncRuns';
import type { WebDavSettings } from '../hooks/useWebDavSettings';
import { PASSWORD_TEXTS } from '../syncQuestions';
import { syncHeading } from './syncHeading';

export interface WebDavSectionProps {
  webdav: WebDavSettings;
  busy: Record<Busy, boolean>;
}

export function WebDavSection({ webdav, busy }: WebDavSectionProps) {
  const { url, username, password, stored, ready, latest } = webdav;
  return (
    <>
      <Divider plain>WebDAV 云同步</Divider>
      <div className="flex flex-wrap items-center" style={{ gap: 4 }}>
        {syncHeading('WebDAV 服务')}
        {WEBDAV_PRESETS.map((p) => (
          <Button key={p.label} type="link" size="small" onClick={() => webdav.setUrl(p.url)}>
            {p.label}
          </Button>
        ))}
      </div>
      <div className="flex flex-col" style={{ maxWidth: 420, gap: 8 }}>
        <Input
          value={url}
          onChange={(e) => webdav.setUrl(e.target.value)}
          placeholder={`WebDAV URL（如 ${WEBDAV_EXAMPLE_FOLDER}）`}
          data-webdav="url"
        />
        <Input value={username} onChange={(e) => webdav.setUsername(e.target.value)} placeholder="用户名（邮箱）" data-webdav="username" />
        <Input.Password
          value={password}
          onChange={(e) => webdav.setPassword(e.target.value)}
          placeholder={stored ? PASSWORD_TEXTS.storedPlaceholder : '应用密码（不是登录密码）'}
          autoComplete="new-password"
          data-webdav="password"
        />
        <div className="flex flex-wrap items-center" style={{ gap: 8 }}>
          <Button icon={<Link2 size={14} />} loading={busy.testing} onClick={webdav.test}>
            测试连接
          </Button>
          <Button disabled={!username || !password} onClick={webdav.saveTyped}>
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
        <Button type="primary" icon={<CloudUpload size={14} />} disabled={!ready} loading={busy.pushing} onClick={webdav.push}>
          推送到云端
        </Button>
        <Button icon={<CloudDownload size={14} />} disabled={!ready} loading={busy.pulling} onClick={webdav.pull}>
          从云端拉取
        </Button>
        <Button disabled={!ready} loading={busy.previewing} onClick={webdav.preview}>
          查看云端状态
        </Button>
        <Button disabled={!ready} onClick={webdav.listDevices}>
          从其他设备拉取…
        </Button>
        {busy.pushing || busy.pulling ? (
          <Button danger onClick={() => void syncStopRun().catch((e) => showError(e))} data-sync-stop="">
            停止
          </Button>
        ) : null}
      </div>
    </>
  );
}
