import { useState } from 'react';
import { Button, Card, Select, Typography, message } from 'antd';
import { FolderInput } from 'lucide-react';
import { getConverterStatus, importPdfs, importSelectedFiles, scanMarkdownFolder } from '../../../api/commands';
import { openDialog, pickedPaths, type OpenDialogOptions } from '../../../api/shell';
import type { ConverterKind, Id, ImportResult, ScannedFile, TransferProgress as Progressed } from '../../../api/types';
import { fileNameOf, showFailures, withLoading } from '../../../components/CreateNoteModal';
import { importWordFiles } from '../../../components/wordImport';
import { showError } from '../../../feedback';
import type { FolderOption } from '../../../components/folderTree';
import { MarkdownSelectionDialog } from './MarkdownSelectionDialog';
import { CardTitle } from './SettingRow';
import { listenToTransfer, TransferProgress, TransferResult } from './TransferProgress';

/** The chosen paths of an open dialog; a cancel, or a dialog that failed (reported), is none. */
export async function choosePaths(options: OpenDialogOptions): Promise<string[]> {
  try {
    return pickedPaths(await openDialog(options));
  } catch (e) {
    showError(e);
    return [];
  }
}

interface ImportedRow {
  sourcePath: string;
  noteId: Id | null;
  error: string | null;
}

/** One success notice for the files that became notes, one warning dialog listing the rest. */
function reportRows(rows: ImportedRow[], kind: 'PDF' | 'Word') {
  const done = rows.filter((r) => r.noteId !== null);
  const failed = rows.filter((r) => r.noteId === null);
  if (done.length > 0) message.success(`成功导入 ${done.length} 个 ${kind}`);
  if (failed.length > 0)
    showFailures(
      `${failed.length} 个 ${kind} 导入失败`,
      failed.map((r) => `${fileNameOf(r.sourcePath)}: ${r.error}`),
    );
}

/** The card "导入笔记": a scanned folder of Markdown files, PDF files and Word files into an optional folder. */
export function ImportCard({ folders }: { folders: FolderOption[] }) {
  const [target, setTarget] = useState<Id | null>(null);
  const [scanned, setScanned] = useState<ScannedFile[]>([]);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [dialogOpen, setDialogOpen] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState<Progressed | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);

  const scanMarkdown = async () => {
    const [path] = await choosePaths({ directory: true, title: '选择 Markdown 文件夹' });
    if (!path) return;
    setScanning(true);
    setResult(null);
    try {
      const files = await scanMarkdownFolder(path);
      if (files.length === 0) {
        message.info('该文件夹下没有 .md 文件');
        return;
      }
      setScanned(files);
      setSelected(new Set(files.map((f) => f.path)));
      setDialogOpen(true);
    } catch (e) {
      showError(e, '扫描失败: ');
    } finally {
      setScanning(false);
    }
  };

  const importMarkdown = async () => {
    const paths = scanned.map((f) => f.path).filter((p) => selected.has(p));
    if (paths.length === 0) {
      message.warning('请至少选择一个文件');
      return;
    }
    setDialogOpen(false);
    setImporting(true);
    setProgress(null);
    setResult(null);
    const stop = await listenToTransfer('import:progress', 'import:done', setProgress, setResult);
    try {
      const done = await importSelectedFiles(paths, target);
      setResult(done);
      if (done.imported > 0) message.success(`成功导入 ${done.imported} 篇笔记`);
    } catch (e) {
      showError(e, '导入失败: ');
    } finally {
      setImporting(false);
      stop();
    }
  };

  const importPdf = async () => {
    const paths = await choosePaths({ multiple: true, filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    if (paths.length === 0) return;
    try {
      reportRows(await withLoading(`正在导入 ${paths.length} 个 PDF...`, () => importPdfs(paths, target)), 'PDF');
    } catch (e) {
      showError(e, '导入失败: ');
    }
  };

  const importWord = async () => {
    const kind: ConverterKind = await getConverterStatus().catch(() => 'none' as const);
    const extensions = kind === 'none' ? ['docx'] : ['docx', 'doc'];
    const paths = await choosePaths({ multiple: true, filters: [{ name: 'Word', extensions }] });
    if (paths.length === 0) return;
    try {
      reportRows(await withLoading(`正在导入 ${paths.length} 个 Word...`, () => importWordFiles(paths, target)), 'Word');
    } catch (e) {
      showError(e, '导入失败: ');
    }
  };

  return (
    <Card title={<CardTitle icon={<FolderInput size={16} />}>导入笔记</CardTitle>} size="small" data-settings-card="import">
      <div className="flex flex-col" style={{ gap: 12 }}>
        <Typography.Text type="secondary" style={{ fontSize: 13 }}>
          支持三种导入方式：从文件夹批量扫描 .md 文件；从本地选择 PDF 或 Word 文档。
        </Typography.Text>
        <div className="flex flex-wrap items-center" style={{ gap: 8 }}>
          <Select<Id>
            placeholder="导入到文件夹（可选）"
            allowClear
            style={{ width: 200 }}
            options={folders}
            value={target ?? undefined}
            onChange={(v) => setTarget(v ?? null)}
            data-import-target=""
          />
          <Button type="primary" icon={<FolderInput size={14} />} loading={scanning || importing} onClick={scanMarkdown}>
            扫描 Markdown 文件夹
          </Button>
          <Button onClick={importPdf}>导入 PDF</Button>
          <Button onClick={importWord}>导入 Word</Button>
        </div>
        {importing && progress ? <TransferProgress progress={progress} verb="正在导入" /> : null}
        {result ? (
          <TransferResult
            title={`导入完成: ${result.imported} 篇成功, ${result.skipped} 篇跳过`}
            errors={result.errors}
            countRest
            onClose={() => setResult(null)}
          />
        ) : null}
      </div>
      <MarkdownSelectionDialog
        open={dialogOpen}
        files={scanned}
        selected={selected}
        onChange={setSelected}
        onOk={importMarkdown}
        onCancel={() => setDialogOpen(false)}
      />
    </Card>
  );
}
