import { Select, Switch, Tooltip, theme } from 'antd';
import { BookOpen } from 'lucide-react';
import type { AiConversation, AiModel } from '../../../api/types';

interface Props {
  conversation: AiConversation | undefined;
  models: readonly AiModel[];
  /** While an answer runs the model stays as it is. */
  busy: boolean;
  useRag: boolean;
  onUseRag: (on: boolean) => void;
  onSwitchModel: (modelId: number) => void;
}

/** The open conversation's title, its model and the RAG switch. */
export function ChatHeader({ conversation, models, busy, useRag, onUseRag, onSwitchModel }: Props) {
  const { token } = theme.useToken();
  return (
    <header
      className="flex shrink-0 items-center justify-between gap-3"
      style={{ padding: '10px 16px', background: token.colorBgContainer, borderBottom: `1px solid ${token.colorBorderSecondary}` }}
    >
      <div className="flex min-w-0 items-center gap-3">
        <span className="truncate" style={{ fontWeight: 600, fontSize: 15, color: token.colorText }} data-conversation-title="">
          {conversation?.title || '对话'}
        </span>
        <Tooltip title="切换当前会话使用的 AI 模型">
          <Select
            size="small"
            style={{ width: 180 }}
            placeholder="选择模型"
            value={conversation?.model_id}
            disabled={busy || models.length === 0}
            options={models.map((m) => ({ value: m.id, label: m.is_default ? `${m.name} (默认)` : m.name }))}
            onChange={onSwitchModel}
          />
        </Tooltip>
      </div>
      <Tooltip title="启用 RAG：搜索相关笔记作为上下文">
        <span className="flex shrink-0 items-center gap-2" style={{ color: token.colorTextSecondary }}>
          <BookOpen size={16} />
          <Switch size="small" checked={useRag} onChange={onUseRag} aria-label="启用 RAG" />
        </span>
      </Tooltip>
    </header>
  );
}
