import { Form, Input, Modal } from 'antd';
import { createTemplate, updateTemplate } from '../../../api/commands';
import type { NoteTemplate, NoteTemplateInput } from '../../../api/types';
import { useFormSave } from './useFormSave';
import { NoteEditor } from '../../../editor';

/** The template's body in the note editor, as a form field: the field's value is the editor's Markdown. */
function TemplateContentField({ value = '', onChange }: { value?: string; onChange?: (markdown: string) => void }) {
  return (
    <div data-template-content="">
      <NoteEditor
        content={value}
        onChange={(markdown) => onChange?.(markdown)}
        placeholder="输入模板内容（支持富文本），创建笔记时将自动填充"
      />
    </div>
  );
}

export interface TemplateDialogProps {
  open: boolean;
  /** The template being edited; null for a new one. */
  template: NoteTemplate | null;
  onClose(): void;
  onSaved(): void;
}

/** The form of one note template; its content is made anew each time it opens. */
export function TemplateDialog({ open, template, onClose, onSaved }: TemplateDialogProps) {
  const [form] = Form.useForm<NoteTemplateInput>();
  const { saving, run } = useFormSave(onSaved);

  const save = async () => {
    let values: NoteTemplateInput;
    try {
      values = await form.validateFields();
    } catch {
      return;
    }
    const input = { name: values.name, description: values.description ?? '', content: values.content ?? '' };
    await run(async () => {
      if (template) {
        await updateTemplate(template.id, input);
        return '模板已更新';
      }
      await createTemplate(input);
      return '模板已创建';
    });
  };

  return (
    <Modal
      title={template ? '编辑模板' : '新建模板'}
      open={open}
      width={820}
      okText="保存"
      cancelText="取消"
      confirmLoading={saving}
      onOk={save}
      onCancel={onClose}
      destroyOnHidden
      styles={{ body: { maxHeight: 'calc(100vh - 240px)', overflowY: 'auto' } }}
    >
      <Form
        form={form}
        layout="vertical"
        data-template-form=""
        initialValues={
          template
            ? { name: template.name, description: template.description, content: template.content }
            : { description: '', content: '' }
        }
      >
        <Form.Item label="模板名称" name="name" rules={[{ required: true, message: '请输入模板名称' }]}>
          <Input placeholder="如：会议记录" />
        </Form.Item>
        <Form.Item label="描述" name="description">
          <Input placeholder="简要描述模板用途" />
        </Form.Item>
        <Form.Item label="模板内容" name="content">
          <TemplateContentField />
        </Form.Item>
      </Form>
    </Modal>
  );
}
