import { useState } from 'react';
import { Button, Card, Select, Typography, message } from 'antd';
import { FolderOutput } from 'lucide-react';
import { exportNotes } from '../../../api/commands';
import type { ExportResult, Id, TransferProgress as Progressed } from '../../../api/types';
import { showError } from '../../../feedback';
import type { FolderOption } from '../../../components/folderTree';
import { choosePaths } from './ImportCard';
import { CardTitle } from './SettingRow';
import { listenToTransfer, TransferProgress, TransferResult } from './TransferProgress';

/** The card "导出 Markdown": all notes, or one folder's, as Markdown files into a chosen directory. */
export function ExportCard({ folders }: { folders: FolderOption[] }) {
  const [folder, setFolder] = useState<Id | null>(null);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<Progressed | null>(null);
  const [result, setResult] = useState<ExportResult | null>(null);

  const run = async () => {
    const [dir] = await choosePaths({ directory: true, title: '选择导出目录' });
    if (!dir) return;
    setRunning(true);
    setProgress(null);
    setResult(null);
    const stop = await listenToTransfer('export:progress', 'export:done', setProgress, setResult);
    try {
      const done = await exportNotes(dir, folder);
      setResult(done);
      if (done.exported > 0) message.success(`成功导出 ${done.exported} 篇笔记到 ${done.output_dir}`);
    } catch (e) {
      showError(e, '导出失败: ');
    } finally {
      setRunning(false);
      stop();
    }
  };

  return (
    <Card title={<CardTitle icon={<FolderOutput size={16} />}>导出 Markdown</CardTitle>} size="small" data-settings-card="export">
      <div className="flex flex-col" style={{ gap: 12 }}>
        <Typography.Text type="secondary" style={{ fontSize: 13 }}>
          将笔记导出为 Markdown 文件，按文件夹结构组织。便于备份或迁移到其他笔记工具。
        </Typography.Text>
        <div className="flex flex-wrap items-center" style={{ gap: 8 }}>
          <Select<Id>
            placeholder="导出指定文件夹（可选，默认全部）"
            allowClear
            style={{ width: 240 }}
            options={folders}
            value={folder ?? undefined}
            onChange={(v) => setFolder(v ?? null)}
            data-export-folder=""
          />
          <Button type="primary" icon={<FolderOutput size={14} />} loading={running} onClick={run}>
            选择导出目录
          </Button>
        </div>
        {running && progress ? <TransferProgress progress={progress} verb="正在导出" /> : null}
        {result ? (
          <TransferResult title={`导出完成: ${result.exported} 篇笔记`} errors={result.errors} onClose={() => setResult(null)} />
        ) : null}
      </div>
    </Card>
  );
}
