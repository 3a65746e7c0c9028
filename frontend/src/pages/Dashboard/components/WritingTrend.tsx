import { Card, Tooltip, theme } from 'antd';
import { Calendar } from 'lucide-react';
import type { DailyWritingStat } from '../../../api/types';
import { trendBars } from '../dashboardData';

/** The last two weeks as bars; hidden when no day has entries. */
export function WritingTrend({ trend }: { trend: DailyWritingStat[] }) {
  const { token } = theme.useToken();
  if (trend.length === 0) return null;
  return (
    <Card
      size="small"
      title={
        <span className="inline-flex items-center gap-2">
          <Calendar size={14} />
          近两周写作趋势
        </span>
      }
      styles={{ body: { padding: '12px 16px' } }}
    >
      <div className="flex items-end gap-1" style={{ height: 80 }}>
        {trendBars(trend).map((bar) => (
          <Tooltip key={bar.date} title={bar.tooltip}>
            <div className="flex h-full min-w-0 flex-1 flex-col items-center justify-end" data-date={bar.date}>
              <div
                data-bar
                style={{
                  width: '100%',
                  maxWidth: 28,
                  height: bar.height,
                  borderRadius: 3,
                  background: token.colorPrimary,
                  opacity: bar.opacity,
                  transition: 'height 0.3s',
                }}
              />
              <div
                className="w-full truncate text-center"
                style={{ fontSize: 9, lineHeight: '14px', color: token.colorTextQuaternary }}
              >
                {bar.label}
              </div>
            </div>
          </Tooltip>
        ))}
      </div>
    </Card>
  );
}
