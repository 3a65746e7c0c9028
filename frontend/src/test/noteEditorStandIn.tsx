import { Input } from 'antd';

export interface NoteEditorProps {
  content: string;
  onChange(markdown: string): void;
  placeholder?: string;
}

/** Stands in for the rich-text note editor in component tests: the same props over plain text. */
export function NoteEditor({ content, onChange, placeholder = '开始写点什么...' }: NoteEditorProps) {
  return (
    <Input.TextArea
      value={content}
      placeholder={placeholder}
      autoSize={{ minRows: 8, maxRows: 20 }}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}
