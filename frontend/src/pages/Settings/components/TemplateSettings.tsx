import { useEffect, useState } from 'react';
import { Button, Card, Table, Typography, message } from 'antd';
import { LayoutTemplate, Pencil, Plus, Trash2 } from 'lucide-react';
import { deleteTemplate, listTemplates } from '../../../api/commands';
import type { NoteTemplate } from '../../../api/types';
import { showError } from '../../../feedback';
import { ConfirmBubble } from './ConfirmBubble';
import { CardTitle } from './SettingRow';
import { TemplateDialog } from './TemplateDialog';

/** The card "笔记模板": the templates the new-note dialog offers. */
export function TemplateSettings() {
  const [templates, setTemplates] = useState<NoteTemplate[]>([]);
  const [loading, setLoading] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editing, setEditing] = useState<NoteTemplate | null>(null);

  const load = async () => {
    setLoading(true);
    try {
      setTemplates(await listTemplates());
    } catch (e) {
      showError(e, '加载模板失败: ');
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    void load();
  }, []);

  const remove = async (template: NoteTemplate) => {
    try {
      await deleteTemplate(template.id);
    } catch (e) {
      showError(e, '删除失败: ');
      return false;
    }
    message.success('模板已删除');
    void load();
    return true;
  };

  const open = (template: NoteTemplate | null) => {
    setEditing(template);
    setDialogOpen(true);
  };

  return (
    <Card
      title={<CardTitle icon={<LayoutTemplate size={16} />}>笔记模板</CardTitle>}
      size="small"
      data-settings-card="templates"
      extra={
        <Button size="small" type="primary" icon={<Plus size={14} />} onClick={() => open(null)}>
          新建模板
        </Button>
      }
    >
      <Table<NoteTemplate>
        size="small"
        rowKey="id"
        pagination={false}
        loading={loading}
        dataSource={templates}
        columns={[
          { title: '模板名称', dataIndex: 'name', key: 'name' },
          {
            title: '描述',
            key: 'description',
            ellipsis: true,
            render: (_, t) => (
              <Typography.Text type="secondary" style={{ fontSize: 12 }} ellipsis>
                {t.description || '—'}
              </Typography.Text>
            ),
          },
          {
            title: '操作',
            key: 'actions',
            width: 100,
            render: (_, t) => (
              <span className="inline-flex items-center" data-template-actions={t.id}>
                <Button size="small" type="text" aria-label="编辑" icon={<Pencil size={14} />} onClick={() => open(t)} />
                <ConfirmBubble title="确认删除此模板？" onConfirm={() => remove(t)}>
                  <Button size="small" type="text" danger aria-label="删除" icon={<Trash2 size={14} />} />
                </ConfirmBubble>
              </span>
            ),
          },
        ]}
      />
      <TemplateDialog
        open={dialogOpen}
        template={editing}
        onClose={() => setDialogOpen(false)}
        onSaved={() => {
          setDialogOpen(false);
          void load();
        }}
      />
    </Card>
  );
}
