import { useEffect, useState, type KeyboardEvent } from 'react';
import { Card, Empty, Form, Input, Modal, Segmented, Spin, message } from 'antd';
import { FilePlus, FileUp, LayoutTemplate } from 'lucide-react';
import { useNavigate } from 'react-router';
import { htmlAsMarkdown, isHtmlText } from './htmlAsMarkdown';
import { createNote, getConverterStatus, importPdfs, importSelectedFiles, listTemplates } from '../api/commands';
import { openDialog, pickedPaths, type DialogFilter } from '../api/shell';
import type { ConverterKind, Id, NoteTemplate } from '../api/types';
import { FileTypeIcon } from './FileTypeIcon';
import { isComposing } from '../utils/ime';
import { importWordFiles } from './wordImport';
import { showError } from '../feedback';

export interface CreateNoteModalProps {
  open: boolean;
  /** Every note made here is filed in this folder; null for none. */
  folderId?: Id | null;
  onClose(): void;
  onCreated?(): void;
}

type Mode = 'blank' | 'template' | 'import';

/** The last part of a path after its last slash or backslash. */
export const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

/** Lists per-file failures in the kit's warning dialog, in red. */
export function showFailures(title: string, lines: string[]) {
  Modal.warning({
    title,
    content: (
      <div data-import-failures="">
        {lines.map((line, i) => (
          <div key={i} style={{ color: '#ff4d4f', fontSize: 12 }}>
            {line}
          </div>
        ))}
      </div>
    ),
  });
}

async function pick(filter: DialogFilter): Promise<string[]> {
  try {
    return pickedPaths(await openDialog({ multiple: true, filters: [filter] }));
  } catch {
    return [];
  }
}

/** Runs an import behind a loading notice that stays until the call ends. */
export async function withLoading<T>(text: string, run: () => Promise<T>): Promise<T> {
  const hide = message.loading(text, 0);
  try {
    return await run();
  } finally {
    hide();
  }
}

interface ImportOptionCardProps {
  type: string;
  title: string;
  description: string;
  onClick(): void;
}

function ImportOptionCard({ type, title, description, onClick }: ImportOptionCardProps) {
  return (
    <Card size="small" hoverable onClick={onClick} styles={{ body: { padding: 14 } }} data-import-card={type}>
      <div className="flex items-center" style={{ gap: 12 }}>
        <FileTypeIcon type={type} size={28} />
        <div className="min-w-0">
          <div style={{ fontSize: 14, fontWeight: 500 }}>{title}</div>
          <div style={{ fontSize: 12, color: '#999', marginTop: 2 }}>{description}</div>
        </div>
      </div>
    </Card>
  );
}

/** A template's text as the new note's Markdown: a built-in template's HTML becomes rich text. */
function templateText(content: string): string {
  if (!isHtmlText(content)) return content;
  try {
    return htmlAsMarkdown(content);
  } catch {
    return content;
  }
}

/** Makes new notes: blank, from a template, or imported from Markdown, PDF or Word files. */
export function CreateNoteModal({ open, folderId = null, onClose, onCreated }: CreateNoteModalProps) {
  const navigate = useNavigate();
  const [form] = Form.useForm<{ title: string; content?: string }>();
  const [mode, setMode] = useState<Mode>('blank');
  const [templates, setTemplates] = useState<NoteTemplate[]>([]);
  const [loading, setLoading] = useState(false);
  const [creating, setCreating] = useState(false);
  const folder = folderId ?? null;

  useEffect(() => {
    // Every opening starts in blank mode with empty fields. The mode is reset on closing, so that a
    // choice made the moment the dialog shows is never undone by this effect.
    if (!open) return setMode('blank');
    form.resetFields();
    let live = true;
    setLoading(true);
    listTemplates()
      .then(
        (list) => live && setTemplates(list),
        (e) => live && showError(e, '加载模板失败: '),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [open, form]);

  const afterCreating = (id: Id, toast: string) => {
    message.success(toast);
    onClose();
    onCreated?.();
    navigate(`/notes/${id}`);
  };

  const afterImport = () => {
    onClose();
    onCreated?.();
  };

  const create = async (title: string, content: string, toast: string) => {
    if (creating) return;
    setCreating(true);
    try {
      const note = await createNote({ title, content, folder_id: folder });
      afterCreating(note.id, toast);
    } catch (e) {
      showError(e);
    } finally {
      setCreating(false);
    }
  };

  const submitBlank = async () => {
    let values: { title: string; content?: string };
    try {
      values = await form.validateFields();
    } catch {
      return;
    }
    await create(values.title, values.content ?? '', '创建成功');
  };

  const onTitleKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter' || isComposing(e)) return;
    e.preventDefault();
    void submitBlank();
  };

  const importMarkdown = async () => {
    const paths = await pick({ name: 'Markdown', extensions: ['md', 'markdown'] });
    if (paths.length === 0) return;
    let result;
    try {
      result = await withLoading(`正在导入 ${paths.length} 个 Markdown 文件...`, () => importSelectedFiles(paths, folder));
    } catch (e) {
      return void showError(e, '导入失败: ');
    }
    if (result.imported > 0)
      message.success(`成功导入 ${result.imported} 篇` + (result.skipped > 0 ? `，跳过 ${result.skipped} 篇` : ''));
    else if (result.skipped > 0) message.warning(`全部 ${result.skipped} 篇已跳过`);
    if (result.errors.length > 0) showFailures(`${result.errors.length} 个文件导入失败`, result.errors);
    afterImport();
  };

  const importPdf = async () => {
    const paths = await pick({ name: 'PDF', extensions: ['pdf'] });
    if (paths.length === 0) return;
    let rows;
    try {
      rows = await withLoading(`正在导入 ${paths.length} 个 PDF...`, () => importPdfs(paths, folder));
    } catch (e) {
      return void showError(e, '导入失败: ');
    }
    const done = rows.filter((r) => r.noteId !== null);
    const failed = rows.filter((r) => r.noteId === null);
    if (done.length > 0) message.success(`成功导入 ${done.length} 个 PDF`);
    if (failed.length > 0)
      showFailures(
        `${failed.length} 个 PDF 导入失败`,
        failed.map((r) => `${fileNameOf(r.sourcePath)}: ${r.error}`),
      );
    afterImport();
  };

  const importWord = async () => {
    const kind: ConverterKind = await getConverterStatus().catch(() => 'none' as const);
    const paths = await pick({ name: 'Word', extensions: kind === 'none' ? ['docx'] : ['docx', 'doc'] });
    if (paths.length === 0) return;
    if (kind === 'none' && paths.some((p) => p.toLowerCase().endsWith('.doc'))) {
      Modal.warning({ title: '.doc 暂不可用', content: '未检测到 LibreOffice 或 Microsoft Office / WPS。安装后可导入 .doc。' });
      return;
    }
    let rows;
    try {
      rows = await withLoading(`正在导入 ${paths.length} 个 Word 文件...`, () => importWordFiles(paths, folder));
    } catch (e) {
      return void showError(e, '导入失败: ');
    }
    const done = rows.filter((r) => r.noteId !== null);
    const failed = rows.filter((r) => r.noteId === null);
    if (done.length > 0) message.success(`成功导入 ${done.length} 个 Word 文件`);
    if (failed.length > 0)
      showFailures(
        `${failed.length} 个 Word 文件导入失败`,
        failed.map((r) => `${fileNameOf(r.sourcePath)}: ${r.error}`),
      );
    afterImport();
  };

  const label = (icon: React.ReactNode, text: string) => (
    <span className="flex items-center justify-center whitespace-nowrap" style={{ gap: 6 }}>
      {icon}
      {text}
    </span>
  );

  return (
    <Modal
      title="新建笔记"
      open={open}
      width={620}
      destroyOnHidden
      onCancel={onClose}
      onOk={submitBlank}
      okText="确定"
      cancelText="取消"
      confirmLoading={creating}
      footer={mode === 'blank' ? undefined : null}
    >
      <div data-create-note-modal="">
        <Segmented<Mode>
          block
          value={mode}
          onChange={setMode}
          options={[
            { value: 'blank', label: label(<FilePlus size={14} />, '空白笔记') },
            { value: 'template', label: label(<LayoutTemplate size={14} />, '从模板') },
            { value: 'import', label: label(<FileUp size={14} />, '导入文件') },
          ]}
        />
        <div style={{ marginTop: 16 }}>
          {mode === 'blank' ? (
            <Form form={form} layout="vertical" component={false}>
              <Form.Item label="标题" name="title" rules={[{ required: true, message: '请输入标题' }]}>
                <Input placeholder="输入笔记标题" autoFocus onKeyDown={onTitleKeyDown} />
              </Form.Item>
              <Form.Item label="内容" name="content">
                <Input.TextArea placeholder="输入笔记内容（可选）" autoSize={{ minRows: 4, maxRows: 8 }} />
              </Form.Item>
            </Form>
          ) : null}
          {mode === 'template' ? (
            <Spin spinning={loading}>
              {templates.length > 0 || loading ? (
                <div
                  className="grid grid-cols-2"
                  style={{ gap: 12, maxHeight: 400, overflowY: 'auto', minHeight: loading ? 80 : undefined }}
                >
                  {templates.map((t) => (
                    <Card
                      key={t.id}
                      size="small"
                      hoverable
                      onClick={() => create(t.name, templateText(t.content), '从模板创建成功')}
                      data-template-id={t.id}
                    >
                      <Card.Meta
                        title={t.name}
                        description={<span style={{ fontSize: 12 }}>{t.description || '无描述'}</span>}
                      />
                    </Card>
                  ))}
                </div>
              ) : (
                <Empty description="暂无模板" />
              )}
            </Spin>
          ) : null}
          {mode === 'import' ? (
            <div className="flex flex-col" style={{ gap: 12 }}>
              <ImportOptionCard
                type="md"
                title="导入 Markdown"
                description=".md / .markdown，每个文件创建一篇笔记"
                onClick={importMarkdown}
              />
              <ImportOptionCard
                type="pdf"
                title="导入 PDF"
                description="抽取正文 + 保留原文件，每个 PDF 一篇笔记"
                onClick={importPdf}
              />
              <ImportOptionCard
                type="docx"
                title="导入 Word"
                description=".docx 直接转换；.doc 需装 Office / WPS"
                onClick={importWord}
              />
            </div>
          ) : null}
        </div>
      </div>
    </Modal>
  );
}
