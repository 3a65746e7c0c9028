// The sync card's "自动同步": background pushes on or off, and every how many minutes.

import { Checkbox, Divider, InputNumber, Typography, theme } from 'antd';
import type { AutoSync } from '../hooks/useAutoSync';

export function AutoSyncSection({ auto }: { auto: AutoSync }) {
  const { token } = theme.useToken();
  return (
    <>
      <Divider plain>自动同步</Divider>
      <div className="flex flex-wrap items-center" style={{ gap: 8 }}>
        <Checkbox checked={auto.enabled} onChange={(e) => auto.changeEnabled(e.target.checked)} data-sync-auto="">
          启用自动同步
        </Checkbox>
        <Typography.Text type="secondary" style={{ fontSize: 12 }}>
          每
        </Typography.Text>
        <InputNumber
          style={{ width: 80 }}
          min={5}
          max={1440}
          precision={0}
          value={auto.shownInterval}
          disabled={!auto.enabled}
          onInput={auto.typedInterval}
          onStep={(value) => auto.changeInterval(value as number)}
          onBlur={auto.leaveInterval}
          data-sync-interval=""
        />
        <Typography.Text type="secondary" style={{ fontSize: 12 }}>
          分钟推送一次
        </Typography.Text>
      </div>
      <div style={{ fontSize: 12, color: token.colorTextTertiary, marginTop: 4 }}>
        默认关闭。启用后应用在后台按设定间隔自动推送到 WebDAV；推送结果会通过消息提示。最小间隔 5 分钟。
      </div>
    </>
  );
}
