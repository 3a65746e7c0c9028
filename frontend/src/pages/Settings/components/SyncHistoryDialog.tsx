import { Button, Modal, Typography } from 'antd';
import type { SyncHistoryItem } from '../../../api/types';
import { SyncHistoryEntry } from './SyncHistoryEntry';

/** The latest sync runs, newest first, as the card last loaded them. */
export function SyncHistoryDialog({
  open,
  history,
  onClose,
  onRestore,
}: {
  open: boolean;
  history: SyncHistoryItem[];
  onClose(): void;
  onRestore?: (item: SyncHistoryItem) => void;
}) {
  return (
    <Modal
      title="同步历史"
      open={open}
      width={640}
      onCancel={onClose}
      destroyOnHidden
      footer={[
        <Button key="close" onClick={onClose}>
          关闭
        </Button>,
      ]}
    >
      {history.length === 0 ? (
        <Typography.Text type="secondary">暂无历史记录</Typography.Text>
      ) : (
        <div style={{ maxHeight: 440, overflowY: 'auto' }} data-sync-history="">
          {history.map((item) => (
            <SyncHistoryEntry key={item.id} item={item} onRestore={onRestore} />
          ))}
        </div>
      )}
    </Modal>
  );
}
