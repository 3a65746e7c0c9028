import { useRef, useState, type ReactNode } from 'react';
import { Popconfirm } from 'antd';

export interface ConfirmBubbleProps {
  title: ReactNode;
  description?: ReactNode;
  okText?: string;
  cancelText?: string;
  /** Runs on OK; resolves true when done. The bubble closes only then and stays open otherwise. */
  onConfirm(): Promise<boolean>;
  children: ReactNode;
}

/**
 * A confirmation bubble beside its button whose OK stays busy while the action runs; a failed
 * action (which reports itself) leaves the bubble open.
 */
export function ConfirmBubble({ title, description, okText, cancelText = '取消', onConfirm, children }: ConfirmBubbleProps) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);

  const confirm = () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    onConfirm()
      .then((done) => done && setOpen(false), () => {})
      .finally(() => {
        running.current = false;
        setBusy(false);
      });
  };

  return (
    <Popconfirm
      title={title}
      description={description}
      okText={okText}
      cancelText={cancelText}
      okButtonProps={{ danger: true, loading: busy }}
      open={open}
      onOpenChange={(next) => {
        if (!running.current) setOpen(next);
      }}
      onConfirm={confirm}
    >
      {children}
    </Popconfirm>
  );
}
