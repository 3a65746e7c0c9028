import { Button, Modal, Typography, theme } from 'antd';
import type { RemoteSnapshot } from '../../../api/types';

export interface DeviceSnapshotsDialogProps {
  open: boolean;
  loading: boolean;
  snapshots: RemoteSnapshot[];
  pulling: boolean;
  onPull(snapshot: RemoteSnapshot): void;
  onClose(): void;
}

/** The snapshots the WebDAV folder holds, one per computer, each pulled over this one on request. */
export function DeviceSnapshotsDialog({ open, loading, snapshots, pulling, onPull, onClose }: DeviceSnapshotsDialogProps) {
  const { token } = theme.useToken();
  return (
    <Modal title="选择要拉取的设备快照" open={open} footer={null} width={520} onCancel={onClose}>
      <div data-device-snapshots="">
        <Typography.Paragraph type="secondary" style={{ fontSize: 12 }}>
          云端每台设备会推送独立的 <code style={{ fontFamily: 'monospace' }}>lw-sync-&lt;主机名&gt;.zip</code>
          。 选一个覆盖本机（受"导入模式"影响）。
        </Typography.Paragraph>
        {loading ? (
          <Typography.Text type="secondary">加载中…</Typography.Text>
        ) : snapshots.length === 0 ? (
          <Typography.Text type="secondary">云端暂无任何快照</Typography.Text>
        ) : (
          <div className="flex flex-col" style={{ gap: 6 }}>
            {snapshots.map((s) => (
              <div
                key={s.filename}
                data-snapshot={s.filename}
                className="flex items-center justify-between"
                style={{ padding: '10px 12px', border: `1px solid ${token.colorBorder}`, borderRadius: 6, gap: 12 }}
              >
                <div className="min-w-0">
                  <div className="truncate" style={{ fontWeight: 600 }}>
                    {s.device}
                  </div>
                  <Typography.Text type="secondary" style={{ fontSize: 11 }}>
                    {s.filename}
                  </Typography.Text>
                </div>
                <Button size="small" type="primary" loading={pulling} onClick={() => onPull(s)}>
                  拉取
                </Button>
              </div>
            ))}
          </div>
        )}
      </div>
    </Modal>
  );
}
