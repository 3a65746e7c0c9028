import { useEffect, useState } from 'react';
import { Button, Card, Table, Tag, message } from 'antd';
import { CircleCheck, Pencil, Plus, Trash2 } from 'lucide-react';
import { deleteAiModel, listAiModels, setDefaultAiModel } from '../../../api/commands';
import type { AiModel } from '../../../api/types';
import { showError } from '../../../feedback';
import { providerLabel } from '../aiProviders';
import { AiModelDialog } from './AiModelDialog';
import { ConfirmBubble } from './ConfirmBubble';

const GREEN = '#52c41a';

/** The card "AI 模型配置": the models the assistant may use, and which one is the default. */
export function AiModelSettings() {
  const [models, setModels] = useState<AiModel[]>([]);
  const [loading, setLoading] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editing, setEditing] = useState<AiModel | null>(null);

  const load = async () => {
    setLoading(true);
    try {
      setModels(await listAiModels());
    } catch (e) {
      showError(e, '加载模型失败: ');
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    void load();
  }, []);

  const makeDefault = async (model: AiModel) => {
    try {
      await setDefaultAiModel(model.id);
      message.success('已设为默认模型');
      void load();
    } catch (e) {
      showError(e, '设置失败: ');
    }
  };

  const remove = async (model: AiModel) => {
    try {
      await deleteAiModel(model.id);
    } catch (e) {
      showError(e, '删除失败: ');
      return false;
    }
    message.success('模型已删除');
    void load();
    return true;
  };

  const open = (model: AiModel | null) => {
    setEditing(model);
    setDialogOpen(true);
  };

  return (
    <Card
      title="AI 模型配置"
      size="small"
      data-settings-card="ai-models"
      extra={
        <Button size="small" type="primary" icon={<Plus size={14} />} onClick={() => open(null)}>
          添加模型
        </Button>
      }
    >
      <Table<AiModel>
        size="small"
        rowKey="id"
        pagination={false}
        loading={loading}
        dataSource={models}
        columns={[
          {
            title: '名称',
            key: 'name',
            render: (_, m) => (
              <span>
                {m.name}
                {m.is_default ? (
                  <Tag color="gold" style={{ marginLeft: 8 }}>
                    默认
                  </Tag>
                ) : null}
              </span>
            ),
          },
          { title: '提供商', key: 'provider', render: (_, m) => <Tag>{providerLabel(m.provider)}</Tag> },
          {
            title: '模型 ID',
            key: 'model_id',
            render: (_, m) => (
              <code
                style={{
                  fontSize: 12,
                  background: 'rgba(128,128,128,0.12)',
                  borderRadius: 4,
                  padding: '1px 6px',
                  fontFamily: 'JetBrains Mono, Fira Code, Consolas, monospace',
                }}
              >
                {m.model_id}
              </code>
            ),
          },
          {
            title: '操作',
            key: 'actions',
            width: 160,
            render: (_, m) => (
              <span className="inline-flex items-center" data-model-actions={m.id}>
                <Button
                  size="small"
                  type="text"
                  disabled={m.is_default}
                  title={m.is_default ? '当前默认模型' : '设为默认'}
                  aria-label={m.is_default ? '当前默认模型' : '设为默认'}
                  icon={m.is_default ? <CircleCheck size={14} fill={GREEN} color="#fff" /> : <CircleCheck size={14} />}
                  onClick={() => makeDefault(m)}
                />
                <Button size="small" type="text" aria-label="编辑" icon={<Pencil size={14} />} onClick={() => open(m)} />
                <ConfirmBubble title="确认删除此模型？" onConfirm={() => remove(m)}>
                  <Button size="small" type="text" danger aria-label="删除" icon={<Trash2 size={14} />} />
                </ConfirmBubble>
              </span>
            ),
          },
        ]}
      />
      <AiModelDialog
        open={dialogOpen}
        model={editing}
        onClose={() => setDialogOpen(false)}
        onSaved={() => {
          setDialogOpen(false);
          void load();
        }}
      />
    </Card>
  );
}
