import { useRef, useState } from 'react';
import { Button, Modal, Progress, Typography } from 'antd';
import { CircleCheck, RefreshCw } from 'lucide-react';
import { downloadAndInstall, type Update } from '../api/shell';
import { restartAsking } from './unsavedWork';
import { errorText } from '../bridge';
import { advance, formatSize, FOUND, STARTING, type UpdateProgress } from './updateProgress';

export interface UpdateModalProps {
  open: boolean;
  onClose(): void;
  update: Update | null;
}

/** Shows a found update, downloads and installs it with progress, then restarts the program. */
export function UpdateModal({ open, onClose, update }: UpdateModalProps) {
  const [progress, setProgress] = useState<UpdateProgress>(FOUND);
  // The events arrive faster than renders; the latest state is kept beside the rendered one.
  const current = useRef<UpdateProgress>(FOUND);
  const apply = (next: UpdateProgress) => {
    current.current = next;
    setProgress(next);
  };
  const downloading = progress.phase === 'downloading';

  const install = async () => {
    if (!update) return;
    apply(STARTING);
    try {
      await downloadAndInstall(update.rid, (event) => apply(advance(current.current, event)));
      apply({ ...current.current, phase: 'downloaded' });
    } catch (e) {
      Modal.error({ title: '更新失败', content: errorText(e) });
      apply({ ...current.current, phase: 'found' });
    }
  };

  const close = () => {
    if (current.current.phase === 'downloading') return;
    apply(FOUND);
    onClose();
  };

  const footer =
    progress.phase === 'found'
      ? [
          <Button key="later" onClick={close}>
            稍后
          </Button>,
          <Button key="install" type="primary" onClick={install}>
            安装更新
          </Button>,
        ]
      : progress.phase === 'downloaded'
        ? [
            <Button key="restart" type="primary" onClick={() => void restartAsking()}>
              重启应用
            </Button>,
          ]
        : null;

  return (
    <Modal
      title="软件更新"
      open={open}
      onCancel={close}
      closable={!downloading}
      mask={{ closable: !downloading }}
      keyboard={!downloading}
      footer={footer}
    >
      {update ? (
        <div>
          <p>
            <strong>新版本：</strong>
            {update.version}
          </p>
          {update.body ? (
            <div>
              <strong>更新日志：</strong>
              <div
                data-update-notes=""
                style={{
                  marginTop: 8,
                  padding: 12,
                  borderRadius: 6,
                  background: 'rgba(0,0,0,0.04)',
                  maxHeight: 200,
                  overflow: 'auto',
                  whiteSpace: 'pre-wrap',
                }}
              >
                {update.body}
              </div>
            </div>
          ) : null}
          {downloading ? (
            <div style={{ marginTop: 16 }}>
              <div className="flex items-center" style={{ gap: 8 }}>
                <RefreshCw size={14} className="animate-spin" />
                正在下载更新...
              </div>
              <Progress percent={progress.percent} />
              {progress.total > 0 ? (
                <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                  {formatSize(progress.received)} / {formatSize(progress.total)}
                </Typography.Text>
              ) : null}
            </div>
          ) : null}
          {progress.phase === 'downloaded' ? (
            <div className="flex items-center" style={{ marginTop: 16, gap: 8 }}>
              <CircleCheck size={18} color="#52c41a" />
              下载完成，重启应用以完成更新
            </div>
          ) : null}
        </div>
      ) : null}
    </Modal>
  );
}
