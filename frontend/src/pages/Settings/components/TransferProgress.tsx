import type { ReactNode } from 'react';
import { Alert, List, Progress, Typography, theme } from 'antd';
import { onBackEndEvent, type BackEndEvents } from '../../../api/events';
import type { TransferProgress as Progressed } from '../../../api/types';
import type { UnlistenFn } from '../../../bridge';
import { percentOf } from '../settingsFormat';

/** A bulk import's or export's progress: the bar with current/total and the file being handled. */
export function TransferProgress({ progress, verb }: { progress: Progressed; verb: string }) {
  return (
    <div data-transfer-progress="">
      <Progress size="small" percent={percentOf(progress)} format={() => `${progress.current}/${progress.total}`} />
      <Typography.Text type="secondary" style={{ fontSize: 12 }}>
        {verb}: {progress.file_name}
      </Typography.Text>
    </div>
  );
}

export interface TransferResultProps {
  title: ReactNode;
  errors: string[];
  /** A footer that counts the errors beyond the first ten. */
  countRest?: boolean;
  onClose(): void;
}

const SHOWN_ERRORS = 10;

/** The result of a finished import or export, until it is closed: success, or a warning with its errors. */
export function TransferResult({ title, errors, countRest = false, onClose }: TransferResultProps) {
  const { token } = theme.useToken();
  const rest = errors.length - SHOWN_ERRORS;
  return (
    <Alert
      showIcon
      type={errors.length === 0 ? 'success' : 'warning'}
      title={title}
      closable={{ onClose }}
      data-transfer-result=""
      description={
        errors.length === 0 ? undefined : (
          <List
            size="small"
            dataSource={errors.slice(0, SHOWN_ERRORS)}
            renderItem={(text) => (
              <List.Item style={{ fontSize: 12, color: token.colorError, padding: '2px 0' }}>{text}</List.Item>
            )}
            footer={
              countRest && rest > 0 ? (
                <Typography.Text type="secondary" style={{ fontSize: 11 }}>
                  还有 {rest} 条错误...
                </Typography.Text>
              ) : undefined
            }
          />
        )
      }
    />
  );
}

/**
 * Listens to a bulk operation's progress and done events while it runs. Resolves once both
 * listeners are registered, so no event of the operation started afterwards is missed; the
 * returned function removes both.
 */
export async function listenToTransfer<P extends 'import:progress' | 'export:progress', D extends 'import:done' | 'export:done'>(
  progressEvent: P,
  doneEvent: D,
  onProgress: (payload: Progressed) => void,
  onDone: (payload: BackEndEvents[D]) => void,
): Promise<UnlistenFn> {
  const offs = await Promise.all([
    onBackEndEvent(progressEvent, onProgress).catch(() => () => {}),
    onBackEndEvent(doneEvent, onDone).catch(() => () => {}),
  ]);
  return () => offs.forEach((off) => off());
}
