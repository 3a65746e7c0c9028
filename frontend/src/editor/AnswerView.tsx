// The writing assistant's answer in its panel, drawn from the very nodes "替换" inserts. Links
// are shown as links and followed nowhere from here.

import type { CSSProperties, ReactNode } from 'react';
import type { JSONContent } from '@tiptap/core';

const BLOCKS: Record<string, string> = {
  paragraph: 'p',
  blockquote: 'blockquote',
  bulletList: 'ul',
  orderedList: 'ol',
  listItem: 'li',
  taskList: 'ul',
  taskItem: 'li',
  codeBlock: 'pre',
  tableRow: 'tr',
  tableCell: 'td',
  tableHeader: 'th',
};

const MARKS: Record<string, string> = {
  bold: 'strong',
  italic: 'em',
  code: 'code',
  strike: 's',
  underline: 'u',
  highlight: 'mark',
};

function marked(node: JSONContent): ReactNode {
  let out: ReactNode = node.text;
  for (const mark of node.marks ?? []) {
    const Tag = MARKS[mark.type] as 'strong' | undefined;
    if (Tag) out = <Tag>{out}</Tag>;
    else if (mark.type === 'link')
      out = (
        <span style={{ textDecoration: 'underline' }} title={String(mark.attrs?.href ?? '')}>
          {out}
        </span>
      );
  }
  return out;
}

function AnswerNode({ node, style, end }: { node: JSONContent; style?: CSSProperties; end?: ReactNode }) {
  const children = (node.content ?? []).map((child, i) => <AnswerNode key={i} node={child} />);
  switch (node.type) {
    case 'text':
      return marked(node);
    case 'hardBreak':
      return <br />;
    case 'horizontalRule':
      return <hr style={style} />;
    case 'heading': {
      const Tag = `h${Math.min(Math.max(Number(node.attrs?.level) || 1, 1), 6)}` as 'h1';
      return (
        <Tag style={{ ...style, fontSize: 'inherit', fontWeight: 600 }}>
          {children}
          {end}
        </Tag>
      );
    }
    case 'table':
      return (
        <table style={style}>
          <tbody>{children}</tbody>
        </table>
      );
  }
  const Tag = (BLOCKS[node.type ?? ''] ?? 'div') as 'div';
  return (
    <Tag style={style}>
      {children}
      {end}
    </Tag>
  );
}

const TEXT_BLOCKS = new Set(['paragraph', 'heading']);

/** The answer's blocks; `end` (the caret) goes after its last character. */
export function AnswerView({ content, end }: { content: JSONContent[]; end: ReactNode }) {
  if (content.length === 0) return end;
  const last = content[content.length - 1];
  const closing = TEXT_BLOCKS.has(last.type ?? '');
  return (
    <>
      {content.map((node, i) => (
        <AnswerNode
          key={i}
          node={node}
          style={{ margin: i ? '8px 0 0' : 0 }}
          end={closing && i === content.length - 1 ? end : undefined}
        />
      ))}
      {!closing && end}
    </>
  );
}
