import { useState } from 'react';
import { Alert, Button, Card, Typography, message } from 'antd';
import { RefreshCw, Trash2 } from 'lucide-react';
import { cleanOrphanImages, scanOrphanImages } from '../../../api/commands';
import type { OrphanImageScan } from '../../../api/types';
import { showError } from '../../../feedback';
import { megabytes } from '../settingsFormat';
import { ConfirmBubble } from './ConfirmBubble';
import { OrphanPreviewDialog } from './OrphanPreviewDialog';
import { CardTitle } from './SettingRow';

/** The card "维护": finding and removing image files that no note refers to any more. */
export function MaintenanceCard() {
  const [scan, setScan] = useState<OrphanImageScan | null>(null);
  const [scanning, setScanning] = useState(false);
  const [cleaning, setCleaning] = useState(false);
  const [previewOpen, setPreviewOpen] = useState(false);

  const runScan = async () => {
    setScanning(true);
    try {
      setScan(await scanOrphanImages());
    } catch (e) {
      showError(e, '扫描失败: ');
    } finally {
      setScanning(false);
    }
  };

  const clean = async (): Promise<boolean> => {
    if (!scan || scan.paths.length === 0) return false;
    setCleaning(true);
    try {
      const done = await cleanOrphanImages(scan.paths);
      const size = megabytes(done.freedBytes);
      if (done.failed.length > 0)
        message.warning(`清理完成：删除 ${done.deleted} 个，失败 ${done.failed.length} 个，释放 ${size} MB`);
      else message.success(`清理完成：删除 ${done.deleted} 个文件，释放 ${size} MB`);
    } catch (e) {
      showError(e, '清理失败: ');
      return false;
    } finally {
      setCleaning(false);
    }
    void runScan();
    return true;
  };

  const listed = scan?.paths.length ?? 0;

  return (
    <Card title={<CardTitle icon={<Trash2 size={16} />}>维护</CardTitle>} size="small" data-settings-card="maintenance">
      <div className="flex flex-wrap items-center" style={{ gap: 12 }}>
        <Button icon={<RefreshCw size={14} />} loading={scanning} onClick={runScan}>
          扫描孤儿图片
        </Button>
        <Typography.Text type="secondary" style={{ fontSize: 12 }}>
          笔记删掉图片后，磁盘上的文件不会自动删，用这里手动清理
        </Typography.Text>
      </div>
      {scan ? (
        <div style={{ marginTop: 12 }} data-orphan-result="">
          {scan.count === 0 ? (
            <Alert type="success" showIcon title="没有孤儿图片，磁盘干净" />
          ) : (
            <Alert
              type="warning"
              showIcon
              title={
                <span>
                  发现 <strong>{scan.count}</strong> 张孤儿图片，共 <strong>{megabytes(scan.totalBytes)} MB</strong>
                  {scan.truncated ? <span style={{ fontSize: 12 }}>（列表已截断至前 500 条，可多次清理）</span> : null}
                </span>
              }
              action={
                <span className="inline-flex" style={{ gap: 8 }}>
                  <Button size="small" onClick={() => setPreviewOpen(true)}>
                    查看
                  </Button>
                  <ConfirmBubble
                    title="确认清理？"
                    description={`将删除 ${listed} 个文件，不可撤销。`}
                    okText="删除"
                    onConfirm={clean}
                  >
                    <Button size="small" danger loading={cleaning}>
                      立即清理
                    </Button>
                  </ConfirmBubble>
                </span>
              }
            />
          )}
        </div>
      ) : null}
      <OrphanPreviewDialog
        open={previewOpen}
        scan={scan}
        cleaning={cleaning}
        onClose={() => setPreviewOpen(false)}
        onClean={clean}
      />
    </Card>
  );
}
