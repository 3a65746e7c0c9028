import { useEffect, useRef, useState } from 'react';
import { Form, Input, Modal } from 'antd';
import type { Tag } from '../../../api/types';
import { isSubmitEnter } from '../../../utils/ime';
import { DEFAULT_TAG_COLOR } from '../palette';
import { TagColorPicker } from './TagColorPicker';

export interface TagFormValues {
  name: string;
  color: string;
}

export interface TagDialogProps {
  open: boolean;
  /** None: the dialog creates a tag; a tag: it renames that one. */
  target: Tag | null;
  onSubmit(values: TagFormValues): Promise<void>;
  onClose(): void;
}

/** Creates a tag (name and colour) or renames one (name only). */
export function TagDialog({ open, target, onSubmit, onClose }: TagDialogProps) {
  const [form] = Form.useForm<TagFormValues>();
  const renaming = target !== null;
  const [submitting, setSubmitting] = useState(false);
  // A second Enter while the first is still being saved sends nothing more.
  const busy = useRef(false);

  useEffect(() => {
    if (!open) return;
    form.setFieldsValue({ name: target?.name ?? '', color: target?.color ?? DEFAULT_TAG_COLOR });
  }, [open, target, form]);

  const close = () => {
    form.resetFields();
    onClose();
  };

  return (
    <Modal
      open={open}
      title={renaming ? '重命名标签' : '新建标签'}
      onOk={() => form.submit()}
      onCancel={close}
      confirmLoading={submitting}
      forceRender
    >
      <Form<TagFormValues>
        form={form}
        layout="vertical"
        initialValues={{ name: '', color: DEFAULT_TAG_COLOR }}
        onFinish={async (values) => {
          if (busy.current) return;
          busy.current = true;
          setSubmitting(true);
          try {
            await onSubmit({ ...form.getFieldsValue(true), ...values });
            form.resetFields();
          } catch {
            // The error was shown; the dialog keeps what was entered.
          } finally {
            busy.current = false;
            setSubmitting(false);
          }
        }}
      >
        <Form.Item name="name" label="标签名称" rules={[{ required: true, message: '请输入标签名称' }]}>
          <Input
            placeholder="输入标签名称"
            onKeyDown={(e) => {
              if (e.key !== 'Enter') return;
              // The form submits on Enter only when no composition is being finished.
              e.preventDefault();
              if (isSubmitEnter(e)) form.submit();
            }}
          />
        </Form.Item>
        {renaming ? null : (
          <Form.Item name="color" label="颜色">
            <TagColorPicker />
          </Form.Item>
        )}
      </Form>
    </Modal>
  );
}
