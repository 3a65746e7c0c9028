import { Fragment } from 'react';
import { Modal, theme } from 'antd';
import { Keyboard } from 'lucide-react';

export interface Shortcut {
  keys: string[];
  description: string;
}

export const SHORTCUT_GROUPS: { name: string; shortcuts: Shortcut[] }[] = [
  {
    name: '全局',
    shortcuts: [
      { keys: ['Ctrl', 'K'], description: '打开命令面板' },
      { keys: ['Ctrl', 'S'], description: '保存当前笔记' },
      { keys: ['F11'], description: '专注模式' },
      { keys: ['Esc'], description: '退出专注模式' },
    ],
  },
  {
    name: '编辑器 - 文本格式',
    shortcuts: [
      { keys: ['Ctrl', 'B'], description: '粗体' },
      { keys: ['Ctrl', 'I'], description: '斜体' },
      { keys: ['Ctrl', 'U'], description: '下划线' },
      { keys: ['Ctrl', 'Shift', 'S'], description: '删除线' },
      { keys: ['Ctrl', 'Shift', 'H'], description: '高亮' },
      { keys: ['Ctrl', 'E'], description: '行内代码' },
    ],
  },
  {
    name: '编辑器 - 段落',
    shortcuts: [
      { keys: ['Ctrl', 'Alt', '1'], description: '标题 1' },
      { keys: ['Ctrl', 'Alt', '2'], description: '标题 2' },
      { keys: ['Ctrl', 'Alt', '3'], description: '标题 3' },
      { keys: ['Ctrl', 'Shift', '7'], description: '有序列表' },
      { keys: ['Ctrl', 'Shift', '8'], description: '无序列表' },
      { keys: ['Ctrl', 'Shift', '9'], description: '任务列表' },
      { keys: ['Ctrl', 'Shift', 'B'], description: '引用' },
      { keys: ['Ctrl', 'Alt', 'C'], description: '代码块' },
    ],
  },
  {
    name: '编辑器 - 操作',
    shortcuts: [
      { keys: ['Ctrl', 'Z'], description: '撤销' },
      { keys: ['Ctrl', 'Shift', 'Z'], description: '重做' },
      { keys: ['Ctrl', 'A'], description: '全选' },
      { keys: ['Tab'], description: '增加缩进' },
      { keys: ['Shift', 'Tab'], description: '减少缩进' },
    ],
  },
];

export interface ShortcutSheetProps {
  open: boolean;
  onClose(): void;
}

/** The reference sheet of the keyboard shortcuts. */
export function ShortcutSheet({ open, onClose }: ShortcutSheetProps) {
  const { token } = theme.useToken();
  return (
    <Modal
      open={open}
      onCancel={onClose}
      width={520}
      footer={null}
      title={
        <span className="flex items-center" style={{ gap: 8 }}>
          <Keyboard size={16} />
          键盘快捷键
        </span>
      }
      styles={{ body: { maxHeight: 480, overflowY: 'auto', padding: '12px 20px' } }}
    >
      <div className="flex flex-col" style={{ gap: 16 }} data-shortcut-sheet="">
        {SHORTCUT_GROUPS.map((group) => (
          <div key={group.name}>
            <div
              style={{
                fontSize: 12,
                fontWeight: 600,
                color: token.colorTextSecondary,
                borderBottom: `1px solid ${token.colorBorderSecondary}`,
                paddingBottom: 4,
                marginBottom: 8,
              }}
            >
              {group.name}
            </div>
            {group.shortcuts.map((s) => (
              <div key={s.description} className="flex items-center justify-between" style={{ padding: '6px 0' }} data-shortcut-row="">
                <span style={{ fontSize: 14, color: token.colorText }}>{s.description}</span>
                <span className="flex items-center">
                  {s.keys.map((k, i) => (
                    <Fragment key={k}>
                      {i > 0 ? <span style={{ fontSize: 12, color: token.colorTextQuaternary, margin: '0 2px' }}>+</span> : null}
                      <kbd className="key-cap">{k}</kbd>
                    </Fragment>
                  ))}
                </span>
              </div>
            ))}
          </div>
        ))}
      </div>
    </Modal>
  );
}
