import { useRef, useState, type ReactNode } from 'react';
import { Popconfirm } from 'antd';

/**
 * The small "确定删除？" bubble. It closes when the deletion succeeds and stays open beside the
 * error when it fails. `action` reports whether it succeeded.
 */
export function DeleteConfirm({ action, children }: { action: () => Promise<boolean>; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const confirm = async () => {
    running.current = true;
    setBusy(true);
    const ok = await action();
    running.current = false;
    setBusy(false);
    if (ok) setOpen(false);
  };
  return (
    <Popconfirm
      title="确定删除？"
      okText="删除"
      cancelText="取消"
      okButtonProps={{ danger: true, loading: busy, autoInsertSpace: false }}
      cancelButtonProps={{ autoInsertSpace: false }}
      open={open}
      onOpenChange={(next) => {
        if (!running.current) setOpen(next);
      }}
      onConfirm={() => {
        void confirm();
      }}
    >
      {children}
    </Popconfirm>
  );
}
