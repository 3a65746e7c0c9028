// The notice after a save whose body links to titles no note carries.

import type { NotificationArgsProps } from 'antd';

function UnmatchedLinks({ titles }: { titles: string[] }) {
  const code = (text: string) => <code style={{ fontSize: 12, wordBreak: 'break-all' }}>{text}</code>;
  return (
    <div>
      <ul style={{ maxHeight: 160, overflowY: 'auto', margin: 0, paddingInlineStart: 18 }} data-unmatched-links>
        {titles.map((t) => (
          <li key={t}>{code(`[[${t}]]`)}</li>
        ))}
      </ul>
      <div style={{ fontSize: 12, opacity: 0.75, marginTop: 8 }}>
        {code('[[标题]]')} 必须是<b>完整且精确</b>的笔记标题（忽略首尾空白和大小写），不支持通配符 / 省略号。建议正文里输入{' '}
        {code('[[')} 从自动补全菜单选择。
      </div>
    </div>
  );
}

/** The warning that names each wiki-link title of the saved body that matched no note. */
export const unmatchedLinksNotice = (titles: string[]): NotificationArgsProps => ({
  title: `已保存，但 ${titles.length} 个 wiki 链接未能匹配到笔记`,
  description: <UnmatchedLinks titles={titles} />,
  placement: 'topRight',
  duration: 10,
});
