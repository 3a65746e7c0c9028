import { Fragment, createElement, type ReactNode } from 'react';
import { Button, Modal } from 'antd';

export interface ConfirmActionOptions {
  title: ReactNode;
  content?: ReactNode;
  okText: string;
  cancelText?: string;
  danger?: boolean;
  /** Runs on OK. The dialog closes when it resolves and stays open when it rejects. */
  action: () => Promise<unknown>;
  /** Shows a rejection of `action`; the dialog stays open beside it. */
  onError: (reason: unknown) => void;
  /** Runs when the dialog is dismissed without OK. */
  onCancel?: () => void;
  /** A third answer beside OK and cancel: closes the dialog and runs `run`. */
  extra?: { text: string; run: () => void };
}

/**
 * A modal confirmation whose failed action keeps the dialog open. The kit's own promise handling
 * rethrows a rejection it cannot hand to anyone; here the dialog closes itself only on success.
 */
export function confirmAction(options: ConfirmActionOptions): void {
  const { action, onError, danger = true, cancelText = '取消', extra, ...rest } = options;
  let running = false;
  const dialog = Modal.confirm({
    ...rest,
    ...(extra
      ? {
          footer: (buttons: ReactNode) =>
            createElement(
              Fragment,
              null,
              createElement(
                Button,
                {
                  style: { marginInlineEnd: 8 },
                  'data-confirm-extra': '',
                  onClick: () => {
                    if (running) return;
                    dialog.destroy();
                    extra.run();
                  },
                },
                extra.text,
              ),
              buttons,
            ),
        }
      : {}),
    cancelText,
    okType: danger ? 'danger' : 'primary',
    onOk(close: () => void) {
      if (running) return;
      running = true;
      dialog.update({ okButtonProps: { loading: true } });
      action().then(
        () => close(),
        (reason) => {
          running = false;
          dialog.update({ okButtonProps: { loading: false } });
          onError(reason);
        },
      );
    },
  });
}
