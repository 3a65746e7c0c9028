import { Alert, Button, Modal } from 'antd';
import type { OrphanImageScan } from '../../../api/types';
import { assetUrl } from '../../../bridge';
import { fileNameOf } from '../../../components/CreateNoteModal';
import { ConfirmBubble } from './ConfirmBubble';

export interface OrphanPreviewDialogProps {
  open: boolean;
  scan: OrphanImageScan | null;
  cleaning: boolean;
  onClose(): void;
  /** Cleans the listed files; resolves true when done. */
  onClean(): Promise<boolean>;
}

/** Thumbnails of the orphan images found, with a clean-up of them all. */
export function OrphanPreviewDialog({ open, scan, cleaning, onClose, onClean }: OrphanPreviewDialogProps) {
  const paths = scan?.paths ?? [];
  const count = scan?.count ?? 0;
  return (
    <Modal
      title={`孤儿图片预览（${paths.length} / ${count}）`}
      open={open}
      width={760}
      onCancel={onClose}
      styles={{ body: { maxHeight: '60vh', overflowY: 'auto' } }}
      footer={[
        <Button key="close" onClick={onClose}>
          关闭
        </Button>,
        <ConfirmBubble
          key="clean"
          title="确认清理这些图片？"
          description={`将删除 ${paths.length} 个文件，不可撤销。`}
          okText="删除"
          onConfirm={async () => {
            const done = await onClean();
            if (done) onClose();
            return done;
          }}
        >
          <Button danger loading={cleaning}>
            立即清理
          </Button>
        </ConfirmBubble>,
      ]}
    >
      {scan?.truncated ? (
        <Alert
          type="info"
          style={{ marginBottom: 12 }}
          title={`共 ${count} 张孤儿图片，仅预览前 ${paths.length} 张。清理后会重新扫描剩余文件。`}
        />
      ) : null}
      <div data-orphan-grid="" style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(140px, 1fr))', gap: 12 }}>
        {paths.map((path) => (
          <div key={path} style={{ border: '1px solid var(--ant-color-border-secondary, #e5e7eb)', borderRadius: 6, background: 'var(--ant-color-fill-alter, #fafafa)', overflow: 'hidden' }}>
            <div className="flex items-center justify-center" style={{ height: 100, background: '#fff' }}>
              <img
                src={assetUrl(path)}
                alt={path}
                style={{ maxWidth: '100%', maxHeight: '100%', objectFit: 'contain' }}
                onError={(e) => {
                  e.currentTarget.style.display = 'none';
                }}
              />
            </div>
            <div className="truncate" title={path} style={{ fontSize: 12, color: '#666', padding: '4px 6px' }}>
              {fileNameOf(path)}
            </div>
          </div>
        ))}
      </div>
    </Modal>
  );
}
