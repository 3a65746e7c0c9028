import { useRef, useState } from 'react';
import { AutoComplete, Form, Input, Modal, Select } from 'antd';
import { createAiModel, updateAiModel } from '../../../api/commands';
import type { AiModel, AiModelInput } from '../../../api/types';
import { useFormSave } from './useFormSave';
import { modelPlaceholder, modelSuggestions, OLLAMA_URL, PROVIDERS, providerInfo, urlPlaceholder } from '../aiProviders';

export interface AiModelDialogProps {
  open: boolean;
  /** The model being edited; null when adding one. */
  model: AiModel | null;
  onClose(): void;
  onSaved(): void;
}

/** What the form starts with: the edited model's fields, or an Ollama model at its default address. */
function initialValues(model: AiModel | null): Partial<AiModelInput> {
  if (!model) return { provider: 'ollama', api_url: OLLAMA_URL };
  return {
    name: model.name,
    provider: model.provider,
    api_url: model.api_url,
    // A key never typed stays absent from what is sent.
    api_key: model.api_key ?? undefined,
    model_id: model.model_id,
  };
}

/**
 * The form of one AI model. Each opening gets a form of its own, so that it starts from the model
 * it edits (or the defaults) and never from what an earlier opening left in it.
 */
export function AiModelDialog(props: AiModelDialogProps) {
  const [opening, setOpening] = useState(0);
  const [wasOpen, setWasOpen] = useState(props.open);
  if (props.open !== wasOpen) {
    setWasOpen(props.open);
    if (props.open) setOpening((n) => n + 1);
  }
  return <ModelForm key={opening} {...props} />;
}

function ModelForm({ open, model, onClose, onSaved }: AiModelDialogProps) {
  const [form] = Form.useForm<AiModelInput>();
  // A key typed in this opening is the user's choice for the provider picked; any other key
  // belongs to the provider it was stored with and must not go to another one.
  const keyTyped = useRef(false);
  const { saving, run } = useFormSave(onSaved);
  const provider = (Form.useWatch('provider', form) as string | undefined) ?? 'ollama';
  const typedModel = (Form.useWatch('model_id', form) as string | undefined) ?? '';

  const save = async () => {
    let values: AiModelInput;
    try {
      values = await form.validateFields();
    } catch {
      return;
    }
    await run(async () => {
      if (model) {
        await updateAiModel(model.id, values);
        return '模型已更新';
      }
      await createAiModel(values);
      return '模型已添加';
    });
  };

  return (
    <Modal
      title={model ? '编辑 AI 模型' : '添加 AI 模型'}
      open={open}
      okText="保存"
      cancelText="取消"
      confirmLoading={saving}
      onOk={save}
      onCancel={onClose}
      destroyOnHidden
    >
      <Form form={form} layout="vertical" initialValues={initialValues(model)} data-ai-model-form="">
        <Form.Item label="名称" name="name" rules={[{ required: true, message: '请输入模型名称' }]}>
          <Input placeholder="如: GPT-4o Mini" />
        </Form.Item>
        <Form.Item label="提供商" name="provider" rules={[{ required: true }]}>
          <Select
            options={PROVIDERS.map((p) => ({ value: p.value, label: p.label }))}
            onChange={(value: string) => {
              const info = providerInfo(value);
              if (info) form.setFieldValue('api_url', info.defaultUrl);
              if (!keyTyped.current) form.setFieldValue('api_key', undefined);
            }}
          />
        </Form.Item>
        <Form.Item label="API 地址" name="api_url" rules={[{ required: true, message: '请输入 API 地址' }]}>
          <Input placeholder={urlPlaceholder(provider)} />
        </Form.Item>
        <Form.Item label="API Key" name="api_key">
          <Input.Password
            placeholder="sk-... (Ollama 无需填写)"
            autoComplete="new-password"
            onChange={() => (keyTyped.current = true)}
          />
        </Form.Item>
        <Form.Item
          label="模型标识"
          name="model_id"
          tooltip="可从下拉选预置模型，也可直接输入任意自定义名称"
          rules={[{ required: true, message: '请输入或选择模型标识' }]}
        >
          <AutoComplete
            allowClear
            filterOption={false}
            placeholder={modelPlaceholder(provider)}
            options={modelSuggestions(provider, typedModel)}
          />
        </Form.Item>
      </Form>
    </Modal>
  );
}
