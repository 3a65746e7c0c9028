import { describe, expect, it } from 'vitest';
import { roundTrip } from '../testUtils';

// What the stored body becomes after the editor reads it and writes it back once. Whatever it
// becomes, a second pass must give the same bytes: opening and saving a note without edits
// never changes it again.
const cases: [string, string, string][] = [
  ['headings of every level', '# H1\n\n## H2\n\n###### H6', '# H1\n\n## H2\n\n###### H6'],
  ['a setext heading', 'Title\n=====\n\nPara', '# Title\n\nPara'],
  ['nested tight lists', '- a\n  - b\n    - c\n- d', '- a\n  - b\n    - c\n- d'],
  ['a loose list', '- a\n\n- b', '- a\n\n- b'],
  ['a loose list with extra blank lines', '- a\n\n\n- b', '- a\n\n- b'],
  ['an ordered list from its start number', '3. x\n4. y', '3. x\n4. y'],
  ['numbers right-aligned to the widest', '9. a\n10. b', ' 9. a\n10. b'],
  ['two ordered lists in a row', '1. a\n\n1) b', '1. a\n\n1) b'],
  ['two bullet lists in a row', '- a\n\n* b', '- a\n\n* b'],
  ['a task list', '- [ ] t\n- [x] u', '- [ ] t\n- [x] u'],
  ['two task lists in a row', '- [ ] a\n\n* [x] b', '- [ ] a\n\n* [x] b'],
  ['a task item holding a list', '- [ ] t\n  - nested\n- [x] u', '- [ ] t\n  - nested\n- [x] u'],
  ['a bullet list with task items after it', '- a\n- [ ] t', '- a\n\n* [ ] t'],
  ['a task item whose text starts like one', '- [ ] [ ] x', '- [ ] \\[ \\] x'],
  ['a pipe table', '| a | b |\n| --- | --- |\n| 1 | 2 |', '| a | b |\n| --- | --- |\n| 1 | 2 |'],
  ['aligned columns', '| a | b | c |\n| :--- | :---: | ---: |\n| 1 | 2 | 3 |', '| a | b | c |\n| :--- | :---: | ---: |\n| 1 | 2 | 3 |'],
  ['pipes inside cells', '| a |\n| --- |\n| x\\|y `p\\|q` |', '| a |\n| --- |\n| x\\|y `p\\|q` |'],
  ['a code block with its language', '```js\nconst a = 1;\n```', '```js\nconst a = 1;\n```'],
  ['code holding a fence', '````\n```\ninner\n```\n````', '````\n```\ninner\n```\n````'],
  ['code with blank lines', '```\na\n\n\nb\n```', '```\na\n\n\nb\n```'],
  ['links, with title and as an address', '[link](https://example.com "T") and <https://example.com/a~b>', '[link](https://example.com "T") and <https://example.com/a~b>'],
  ['a bare host name', 'see www.example.com', 'see [www.example.com](http://www.example.com)'],
  ['an image in Markdown', '![alt](/asset/x.png)', '<img src="/asset/x.png" alt="alt" wrapperstyle="display: flex; margin: 0;">'],
  [
    'an image with a width',
    '<img src="/asset/%2Fd%2Fx.png" width="200">',
    '<img src="/asset/%2Fd%2Fx.png" width="200" containerstyle="width: 200px; height: auto; cursor: pointer;" wrapperstyle="display: flex; margin: 0;">',
  ],
  [
    'a resized and centred image',
    'x\n\n<img src="/asset/a.png" alt="a &quot;b&quot;" title="t" width="320" containerstyle="width: 320px; height: auto; cursor: pointer; margin: 0 auto;" wrapperstyle="display: flex;">',
    'x\n\n<img src="/asset/a.png" alt="a &quot;b&quot;" title="t" width="320" containerstyle="width: 320px; height: auto; cursor: pointer; margin: 0 auto;" wrapperstyle="display: flex;">',
  ],
  ['wiki links', '[[Title]] and [[ B ]]', '\\[\\[Title\\]\\] and \\[\\[ B \\]\\]'],
  ['a wiki link with Chinese and emoji', '参见 [[笔记 一]] 😀', '参见 \\[\\[笔记 一\\]\\] 😀'],
  ['characters Markdown would take as marks', '2 * 3 and \\_u\\_ and a_b', '2 \\* 3 and \\_u\\_ and a_b'],
  ['line starts Markdown would take as blocks', '\\# no\n\n1\\. no\n\n\\- no\n\n\\> no', '\\# no\n\n1\\. no\n\n\\- no\n\n&gt; no'],
  ['entities', 'a &amp; b &copy; and &amp;copy;', 'a & b © and &amp;copy;'],
  ['a soft line end and a hard break', 'one\ntwo\\\nthree', 'one two\\\nthree'],
  ['hard breaks of blanks', 'one  \ntwo   \nthree', 'one  \ntwo   \nthree'],
  ['a numbered item that starts like a task', '1. [ ] a', '1. \\[ \\] a'],
  ['a quote, a rule and inline marks', '> q\n\n---\n\n*i* **b** ~~s~~ `c`', '> q\n\n---\n\n*i* **b** ~~s~~ `c`'],
  ['underline and highlight', '<u>u</u> <mark>m</mark>', '<u>u</u> <mark>m</mark>'],
  [
    'a Word import: paragraphs, a table, a stored picture',
    '<p>Hello <strong>World</strong></p><table><tr><td><p>a</p><p>b</p></td><td>c</td></tr></table><p><img src="/asset/w.png" /></p>',
    'Hello **World**\n\n<table class="rte-table" style="min-width: 50px;">\n<colgroup><col style="min-width: 25px;"><col style="min-width: 25px;"></colgroup><tbody><tr><td><p>a</p><p>b</p></td><td><p>c</p></td></tr></tbody>\n</table>\n\n<img src="/asset/w.png" wrapperstyle="display: flex; margin: 0;">',
  ],
  [
    'a Word picture that could not be stored',
    '<p><img src="data:image/png;base64,AAAA" /></p>',
    '<img src="data:image/png;base64,AAAA" wrapperstyle="display: flex; margin: 0;">',
  ],
  ['an aligned paragraph', '<p style="text-align: center">mid</p>', '<p style="text-align: center;">\nmid\n</p>'],
  ['an aligned heading', '<h2 style="text-align:right">R</h2>', '<h2 style="text-align: right;">\nR\n</h2>'],
  [
    'column widths',
    '<table><tr><th colwidth="120">h</th><th>i</th></tr><tr><td>1</td><td>2</td></tr></table>',
    '<table class="rte-table" style="min-width: 145px;">\n<colgroup><col style="width: 120px;"><col style="min-width: 25px;"></colgroup><tbody><tr><th colwidth="120"><p>h</p></th><th><p>i</p></th></tr><tr><td><p>1</p></td><td><p>2</p></td></tr></tbody>\n</table>',
  ],
  ['empty paragraphs', '<p>start</p><p></p><p></p><p>end</p>', 'start\n\nend'],
];

// Documents as the editor builds them (given as HTML), where the plain Markdown form would
// not read back the same.
const built: [string, string, string][] = [
  [
    'an aligned paragraph before a nested list makes the list loose',
    '<ul><li><p style="text-align:center">a</p><ul><li><p>b</p></li></ul></li><li><p>c</p></li></ul>',
    '- <p style="text-align: center;">a</p>\n\n  - b\n\n- c',
  ],
  [
    'a picture inside a list item',
    '<ul><li><p>t</p><img src="/asset/a.png"></li><li>c</li></ul>',
    '- t\n\n  <img src="/asset/a.png" wrapperstyle="display: flex; margin: 0;">\n\n- c',
  ],
  [
    'alignment beside a check box turns the task list into HTML',
    '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p style="text-align:center">t</p></li></ul>',
    '<ul data-type="taskList">\n<li data-checked="false" data-type="taskItem"><label><input type="checkbox"><span></span></label><div><p style="text-align: center;">t</p></div></li>\n</ul>',
  ],
  [
    'an aligned nested task item inside a list',
    '<ul><li><p>a</p><ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p style="text-align:right">t</p></li></ul></li><li><p>b</p></li></ul>',
    '- a\n\n  <ul data-type="taskList"><li data-checked="true" data-type="taskItem"><label><input type="checkbox" checked="checked"><span></span></label><div><p style="text-align: right;">t</p></div></li></ul>\n\n- b',
  ],
  ['two lists with an empty line between', '<ul><li>a</li></ul><p></p><ul><li>b</li></ul>', '- a\n\n* b'],
  ['three ordered lists', '<ol><li>a</li></ol><ol><li>b</li></ol><ol><li>c</li></ol>', '1. a\n\n1) b\n\n1. c'],
  [
    'a task list right after a bullet list',
    '<ul><li>a</li></ul><ul data-type="taskList"><li data-type="taskItem" data-checked="true">t</li></ul>',
    '- a\n\n* [x] t',
  ],
  ['code holding backtick runs', '<pre><code>```\nx\n  ````</code></pre>', '`````\n```\nx\n  ````\n`````'],
  [
    'an aligned cell turns the table into HTML',
    '<table><tr><th>h</th></tr><tr><td><p style="text-align:right">r</p></td></tr></table>',
    '<table class="rte-table" style="min-width: 25px;">\n<colgroup><col style="min-width: 25px;"></colgroup><tbody><tr><th><p>h</p></th></tr><tr><td><p style="text-align: right;">r</p></td></tr></tbody>\n</table>',
  ],
  ['a line break in a cell', '<table><tr><th>h</th></tr><tr><td><p>a<br>b</p></td></tr></table>', '| h |\n| --- |\n| a<br>b |'],
  ['text that looks like a character reference', '<p>&amp;copy; and &lt;b&gt;</p>', '&amp;copy; and &lt;b&gt;'],
  ['runs of blanks', '<p>a    b</p>', 'a b'],
  ['blanks at the ends of a block and after a break', '<p>  lead <br>  next  </p>', 'lead \\\nnext'],
  ['a blank inside a mark after a blank', '<p>x <strong> y</strong></p>', 'x **y**'],
  ['blanks at the ends of bold go outside it', '<p>x<strong> b </strong>y</p>', 'x **b** y'],
  ['bold ending in punctuation before a letter', '<p><strong>注意：</strong>这个<em>「重点」</em>内容</p>', '<strong>注意：</strong>这个<em>「重点」</em>内容'],
  ['bold and italic together', '<p>a <strong><em>both</em></strong> and <strong>b <em>i</em></strong></p>', 'a ***both*** and **b *i***'],
  ['a plain address is no link', '<p>see http://e.com and www.e.com</p>', 'see http\\://e\\.com and www\\.e\\.com'],
  ['a heading ending in #', '<h2>C #</h2>', '## C \\#'],
  ['a line break in a heading', '<h1>a<br>b</h1>', '# a<br>b'],
  ['leading blanks are no code block', '<p>    not code</p>', 'not code'],
  ['a blank paragraph between two lists', '<ul><li>a</li></ul><p> </p><ul><li>b</li></ul>', '- a\n\n* b'],
  ['an empty list item before a nested list', '<ul><li><p></p><ul><li>b</li></ul></li></ul>', '- &#32;\n\n  - b'],
  ['an empty task item', '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p></p></li></ul>', '- [ ] &#32;'],
  ['a nested list that cannot follow a line directly', '<ul><li><p>a</p><ol start="9"><li>x</li></ol></li></ul>', '- a\n\n  9. x'],
  ['an empty line at the start of a quotation', '<blockquote><p></p><p>q</p></blockquote>', '> q'],
  ['empty aligned blocks', '<h1 style="text-align:center"></h1><p>x</p>', '<h1 style="text-align: center;">\n</h1>\n\nx'],
];

describe('Markdown reader and writer', () => {
  it.each([...cases, ...built])('%s', (_name, input, once) => {
    const first = roundTrip(input);
    expect(first).toBe(once);
    expect(roundTrip(first)).toBe(first);
  });
});
