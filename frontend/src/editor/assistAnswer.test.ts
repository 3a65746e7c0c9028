import { describe, expect, it } from 'vitest';
import { answerContent, answerNodes, readAnswer } from './assistAnswer';
import { writeMarkdown } from './markdown/write';
import { headlessEditor } from './testUtils';

describe('reading an answer as inline Markdown', () => {
  it.each([
    ['plain text', 'just words', [[{ text: 'just words' }]]],
    ['bold, italic and code', 'a **b** *i* `c`', [[{ text: 'a ' }, { text: 'b', bold: true }, { text: ' ' }, { text: 'i', italic: true }, { text: ' ' }, { text: 'c', code: true }]]],
    ['raw HTML stays text', '<b>x</b><img src="http://h/p.png">', [[{ text: '<b>x</b><img src="http://h/p.png">' }]]],
    ['an image is its description only', 'see ![远程图](http://h/p.png)', [[{ text: 'see ' }, { text: '远程图' }]]],
    ['a web link keeps its address, another scheme does not', '[a](https://x.org) [b](javascript:alert(1))', [[{ text: 'a', href: 'https://x.org' }, { text: ' ' }, { text: 'b' }]]],
    ['block syntax stays text', '# 标题\n- 项', [[{ text: '# 标题' }, { text: '\n' }, { text: '- 项' }]]],
    ['blank lines part paragraphs', 'one\n\ntwo', [[{ text: 'one' }], [{ text: 'two' }]]],
    ['nothing but blanks', '  \n\n ', []],
  ])('%s', (_name, text, paragraphs) => {
    expect(readAnswer(text)).toEqual(paragraphs);
  });

  it('turns into the editor nodes, code without other marks', () => {
    expect(answerContent(readAnswer('**`x`** [y](mailto:a@b.c)\nz'))).toEqual([
      {
        type: 'paragraph',
        content: [
          { type: 'text', text: 'x', marks: [{ type: 'code' }] },
          { type: 'text', text: ' ' },
          { type: 'text', text: 'y', marks: [{ type: 'link', attrs: { href: 'mailto:a@b.c' } }] },
          { type: 'hardBreak' },
          { type: 'text', text: 'z' },
        ],
      },
    ]);
  });
});

describe('an answer that holds HTML', () => {
  it.each([
    ['paragraphs and marks', '<p>一 <strong>粗</strong></p><p>二</p>', '一 **粗**\n\n二'],
    ['a heading and a list', '<h2>标题</h2><ul><li>项</li></ul>', '## 标题\n\n- 项'],
    ['a table', '<table><tr><td>A</td></tr><tr><td>1</td></tr></table>', '| A |\n| --- |\n| 1 |'],
    ['Markdown around an element', '**粗**<br>细', '**粗**\\\n细'],
    ['a picture is its description', '<p>看 <img src="http://h.example/p.png" alt="远程图"></p>', '看 远程图'],
    ['a link only to the web', '<a href="javascript:alert(1)">b</a> <a href="https://x.org">a</a>', 'b [a](https://x.org)'],
    ['no source block', '<pre data-md-source="">x</pre>', '```\nx\n```'],
    ['an element named in code is no HTML', 'use `<p>` here', 'use `<p>` here'],
    ['only tags', '<p> </p>', ''],
  ])('%s', (_name, answer, markdown) => {
    const editor = headlessEditor('');
    try {
      const { schema } = editor;
      const nodes = answerNodes(answer, schema).map((json) => schema.nodeFromJSON(json));
      const doc = schema.node('doc', null, nodes.length ? nodes : [schema.node('paragraph')]);
      expect(writeMarkdown(editor, doc)).toBe(markdown);
    } finally {
      editor.destroy();
    }
  });
});
