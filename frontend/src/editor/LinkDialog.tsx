import { Input, Modal, theme } from 'antd';
import { isSubmitEnter } from '../utils/ime';

export interface LinkDialogProps {
  open: boolean;
  href: string;
  onHrefChange(href: string): void;
  /** Called with the trimmed address (empty removes the link); the dialog then closes. */
  onConfirm(href: string): void;
  onClose(): void;
}

/** The toolbar's dialog for the address of the link at the cursor. */
export function LinkDialog({ open, href, onHrefChange, onConfirm, onClose }: LinkDialogProps) {
  const { token } = theme.useToken();
  const confirm = () => {
    onConfirm(href.trim());
    onClose();
  };
  return (
    <Modal
      title="插入链接"
      open={open}
      width={420}
      okText="确定"
      cancelText="取消"
      destroyOnHidden
      okButtonProps={{ autoInsertSpace: false }}
      cancelButtonProps={{ autoInsertSpace: false }}
      onOk={confirm}
      onCancel={onClose}
    >
      <Input
        autoFocus
        value={href}
        placeholder="请输入链接地址，如 https://example.com"
        onChange={(e) => onHrefChange(e.target.value)}
        onKeyDown={(e) => {
          // Enter that ends an input-method composition only ends the composition.
          if (isSubmitEnter(e)) {
            e.preventDefault();
            confirm();
          }
        }}
      />
      <div style={{ marginTop: 8, fontSize: 12, color: token.colorTextQuaternary }}>留空并确定将移除当前链接</div>
    </Modal>
  );
}
