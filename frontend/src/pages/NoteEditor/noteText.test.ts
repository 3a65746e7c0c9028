import { describe, expect, it } from 'vitest';
import type { Folder } from '../../api/types';
import { exportFileName, folderOptions, sourceLabel, wikiLinkTitles } from './noteText';

describe('wiki-link titles of a body', () => {
  it.each([
    { name: 'none', body: '# 标题\n\n正文 [不是] 链接', titles: [] },
    { name: 'trimmed, repeated ones once, case kept apart', body: '[[A]] [[ a ]] [[A]]', titles: ['A', 'a'] },
    { name: 'escaped by the Markdown writer', body: '见 \\[\\[项目计划\\]\\] 与 \\[\\[周报\\]\\]', titles: ['项目计划', '周报'] },
    { name: 'inside HTML of an imported document', body: '<p>参见 <b>[[Plan]]</b></p><p>[[Plan B]]</p>', titles: ['Plan', 'Plan B'] },
    { name: 'an escaped punctuation mark inside the title', body: '[[C\\+\\+ 笔记]]', titles: ['C++ 笔记'] },
    { name: 'blank titles are no links', body: '[[ ]] [[x]]', titles: ['x'] },
    { name: 'across a line break the text is one line', body: '[[a\nb]]', titles: ['a b'] },
    { name: 'entities decoded', body: '[[R&amp;D]]', titles: ['R&D'] },
  ])('$name', ({ body, titles }) => {
    expect(wikiLinkTitles(body)).toEqual(titles);
  });
});

const folder = (id: number, name: string, children: Folder[] = []): Folder => ({
  id,
  name,
  parent_id: null,
  sort_order: 0,
  children,
  note_count: 0,
});

describe('folder options', () => {
  it('lists parents before their children, depth first, with the path as label', () => {
    const tree = [folder(1, '工作', [folder(2, '周报', [folder(3, '2024')]), folder(4, '会议')]), folder(5, '生活')];
    expect(folderOptions(tree)).toEqual([
      { label: '工作', value: 1 },
      { label: '工作 / 周报', value: 2 },
      { label: '工作 / 周报 / 2024', value: 3 },
      { label: '工作 / 会议', value: 4 },
      { label: '生活', value: 5 },
    ]);
  });
});

describe('export file name and source label', () => {
  it.each([
    ['a/b:c', 'a_b_c.md'],
    ['  x?*<>|"\\y  ', 'x_______y.md'],
    ['   ', '未命名.md'],
    ['周报', '周报.md'],
  ])('title %j proposes %j', (title, name) => {
    expect(exportFileName(title)).toBe(name);
  });

  it.each([
    ['pdf', 'PDF'],
    ['md', 'MD'],
    ['docx', 'DOCX'],
    [null, '源文件'],
  ])('type %j reads %j', (type, label) => {
    expect(sourceLabel(type)).toBe(label);
  });
});
