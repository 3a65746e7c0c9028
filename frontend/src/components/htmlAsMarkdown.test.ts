import { describe, expect, it } from 'vitest';
import '../editor/testUtils';
import { htmlAsMarkdown, isHtmlText } from './htmlAsMarkdown';

describe('the app’s own HTML as Markdown', () => {
  it.each([
    ['headings and paragraphs', '<h1><a id="USERS"></a>Users and groups</h1><p>Some <strong>bold</strong> text.</p>', '# Users and groups\n\nSome **bold** text.'],
    ['lists', '<ul><li>one</li><li>two</li></ul><ol><li>first</li></ol>', '- one\n- two\n\n1. first'],
    ['a table', '<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>', '| A | B |\n| --- | --- |\n| 1 | 2 |'],
    ['a Word table: its first row is the header', '<table><tr><td><p>A</p></td><td><p>B</p></td></tr><tr><td><p>1</p></td><td><p>2</p></td></tr></table>', '| A | B |\n| --- | --- |\n| 1 | 2 |'],
    ['a link', '<p><a href="https://example.org/">site</a></p>', '[site](https://example.org/)'],
  ])('%s', (_, html, markdown) => {
    expect(htmlAsMarkdown(html)).toBe(markdown);
  });

  it('keeps no raw HTML of a template', () => {
    const md = htmlAsMarkdown('<h2>会议信息</h2><ul><li><p>时间：</p></li></ul><h2>待办</h2><ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>事项</p></li></ul>');
    expect(md).not.toMatch(/<\/?(h2|ul|li|p)\b/);
    expect(md).toContain('## 会议信息');
  });

  it.each([
    ['<h1>x</h1>', true],
    ['  <p>x</p>', true],
    ['<table><tr><td>1</td></tr></table>', true],
    ['# 标题\n\n<b>x</b>', false],
    ['<b>inline</b> start', false],
    ['plain', false],
  ])('%j is HTML text: %s', (text, html) => {
    expect(isHtmlText(text)).toBe(html);
  });
});
