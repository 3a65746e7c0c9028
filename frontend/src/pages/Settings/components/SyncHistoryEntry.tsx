import { Button, Tag, Typography, theme } from 'antd';
import type { SyncHistoryItem } from '../../../api/types';
import { syncStatsSummary } from '../settingsFormat';

const KINDS: Record<string, { label: string; color: string }> = {
  push: { label: '推送', color: 'blue' },
  pull: { label: '拉取', color: 'geekblue' },
  export: { label: '导出', color: 'purple' },
  import: { label: '导入', color: 'cyan' },
};

/**
 * One run of the sync history: its kind, when it started, and its statistics or its error; an
 * import or pull whose safety copy is kept offers to bring the library before it back.
 */
export function SyncHistoryEntry({ item, onRestore }: { item: SyncHistoryItem; onRestore?: (item: SyncHistoryItem) => void }) {
  const { token } = theme.useToken();
  const kind = KINDS[item.direction];
  const color = item.success ? kind?.color : 'red';
  return (
    <div
      className="flex items-start"
      data-sync-history-item={item.id}
      style={{ gap: 12, padding: '10px 4px', borderBottom: `1px solid ${token.colorBorderSecondary}` }}
    >
      <Tag color={color} style={{ marginInlineEnd: 0 }}>
        {kind?.label ?? item.direction}
      </Tag>
      <div className="min-w-0">
        <Typography.Text type="secondary" style={{ fontSize: 12 }}>
          {item.startedAt}
        </Typography.Text>
        {item.success ? (
          <div className="flex flex-wrap" style={{ rowGap: 4, columnGap: 10 }}>
            {syncStatsSummary(item.statsJson).map((text) => (
              <Typography.Text key={text} type="secondary" style={{ fontSize: 12 }}>
                {text}
              </Typography.Text>
            ))}
          </div>
        ) : (
          <Typography.Text type="danger" style={{ fontSize: 12, display: 'block' }}>
            {item.error || '未知错误'}
          </Typography.Text>
        )}
      </div>
      {item.safetyCopy && onRestore ? (
        <Button
          size="small"
          style={{ marginInlineStart: 'auto' }}
          title="恢复到这次操作之前的资料库"
          onClick={() => onRestore(item)}
          data-sync-restore={item.id}
        >
          恢复
        </Button>
      ) : null}
    </div>
  );
}
