import { describe, expect, it } from 'vitest';
import { answerContent, readAnswer } from './assistAnswer';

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
