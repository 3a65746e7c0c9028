import { Checkbox, List, Modal, Typography } from 'antd';
import type { ScannedFile } from '../../../api/types';
import { formatSize } from '../settingsFormat';

export interface MarkdownSelectionDialogProps {
  open: boolean;
  files: ScannedFile[];
  selected: ReadonlySet<string>;
  onChange(selected: Set<string>): void;
  onOk(): void;
  onCancel(): void;
}

/** Lets the user tick which of the scanned Markdown files to import. */
export function MarkdownSelectionDialog({ open, files, selected, onChange, onOk, onCancel }: MarkdownSelectionDialogProps) {
  const n = files.length;
  const k = files.filter((f) => selected.has(f.path)).length;
  const all = n > 0 && k === n;

  const toggle = (path: string, on: boolean) => {
    const next = new Set(selected);
    if (on) next.add(path);
    else next.delete(path);
    onChange(next);
  };

  return (
    <Modal
      title={`选择要导入的文件（共 ${n} 个）`}
      open={open}
      width={600}
      okText={`导入 ${k} 个文件`}
      cancelText="取消"
      onOk={onOk}
      onCancel={onCancel}
      styles={{ body: { maxHeight: 400, overflowY: 'auto' } }}
    >
      <div data-markdown-selection="">
        <div
          className="flex items-center justify-between"
          style={{ borderBottom: '1px solid var(--ant-color-border-secondary, #f0f0f0)', paddingBottom: 8, marginBottom: 4 }}
        >
          <Checkbox
            checked={all}
            indeterminate={k > 0 && k < n}
            onChange={() => onChange(all ? new Set() : new Set(files.map((f) => f.path)))}
          >
            全选 / 取消全选
          </Checkbox>
          <Typography.Text type="secondary" style={{ fontSize: 12 }}>
            已选 {k} / {n}
          </Typography.Text>
        </div>
        <List
          size="small"
          dataSource={files}
          rowKey="path"
          renderItem={(file) => (
            <List.Item style={{ padding: '4px 0' }} data-scanned-file={file.path}>
              <div className="flex w-full min-w-0 items-center" style={{ gap: 8 }}>
                <Checkbox checked={selected.has(file.path)} onChange={(e) => toggle(file.path, e.target.checked)} />
                <span className="min-w-0 flex-1 truncate" style={{ fontSize: 13 }} title={file.path}>
                  {file.name}.md
                </span>
                <Typography.Text type="secondary" className="shrink-0" style={{ fontSize: 11 }}>
                  {formatSize(file.size)}
                </Typography.Text>
              </div>
            </List.Item>
          )}
        />
      </div>
    </Modal>
  );
}
