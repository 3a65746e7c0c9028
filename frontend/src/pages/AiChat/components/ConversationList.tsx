import { Button, Dropdown, theme } from 'antd';
import { Ellipsis, MessageSquare, Plus, Trash2 } from 'lucide-react';
import type { AiConversation } from '../../../api/types';
import { formatRelativeTime } from '../../../utils/format';

interface Props {
  conversations: readonly AiConversation[];
  selectedId: number | null;
  onSelect: (id: number) => void;
  onCreate: () => void;
  onRemove: (id: number) => void;
}

/** The side list: "新对话" and the conversations, each with its menu. */
export function ConversationList({ conversations, selectedId, onSelect, onCreate, onRemove }: Props) {
  const { token } = theme.useToken();
  return (
    <aside
      className="flex shrink-0 flex-col"
      style={{ width: 240, background: token.colorBgContainer, borderRight: `1px solid ${token.colorBorderSecondary}` }}
    >
      <div style={{ padding: 12 }}>
        <Button type="primary" block icon={<Plus size={16} />} onClick={onCreate}>
          新对话
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto" style={{ padding: '0 8px 8px' }}>
        {conversations.length === 0 ? (
          <div className="text-center" style={{ marginTop: 24, fontSize: 12, color: token.colorTextTertiary }}>
            暂无对话
          </div>
        ) : (
          conversations.map((c) => (
            <div
              key={c.id}
              data-conversation-id={c.id}
              className="group flex cursor-pointer items-center gap-2"
              style={{
                padding: '8px 8px 8px 10px',
                borderRadius: token.borderRadius,
                marginBottom: 2,
                background: c.id === selectedId ? token.colorPrimaryBg : undefined,
              }}
              onClick={() => onSelect(c.id)}
            >
              <MessageSquare size={15} className="shrink-0" style={{ color: token.colorTextSecondary }} />
              <div className="min-w-0 flex-1">
                <div className="truncate" style={{ fontSize: 13, color: token.colorText }}>
                  {c.title}
                </div>
                <div style={{ fontSize: 11, color: token.colorTextTertiary }}>{formatRelativeTime(c.updated_at)}</div>
              </div>
              <span onClick={(e) => e.stopPropagation()} className="opacity-0 group-hover:opacity-100">
                <Dropdown
                  trigger={['click']}
                  menu={{
                    items: [{ key: 'delete', danger: true, icon: <Trash2 size={14} />, label: '删除' }],
                    onClick: ({ domEvent }) => {
                      domEvent.stopPropagation();
                      onRemove(c.id);
                    },
                  }}
                >
                  <Button type="text" size="small" icon={<Ellipsis size={16} />} aria-label="对话操作" />
                </Dropdown>
              </span>
            </div>
          ))
        )}
      </div>
    </aside>
  );
}
