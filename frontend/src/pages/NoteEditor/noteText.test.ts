import { describe, expect, it } from 'vitest';
import { exportFileName, sourceLabel, wikiLinkTitles } from './noteText';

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
    { name: 'a lone [[ in prose takes no later link', body: '用 [[ 开头，见 [[Plan]]，又 [[x] 和 [[y]]', titles: ['Plan', 'y'] },
  ])('$name', ({ body, titles }) => {
    expect(wikiLinkTitles(body)).toEqual(titles);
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
