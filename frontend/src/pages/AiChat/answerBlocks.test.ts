import { describe, expect, it } from 'vitest';
import { AnswerBlocks, answerBlocks, LONG_BLOCK } from './answerBlocks';

describe('cutting an answer into blocks', () => {
  it.each([
    ['one paragraph', 'a\nb', ['a\nb']],
    ['blank lines end a block', 'a\n\n\nb\n \nc', ['a', 'b', 'c']],
    ['a blank line inside a code fence does not', '```js\nx\n\ny\n```\n\nz', ['```js\nx\n\ny\n```', 'z']],
    ['a tilde fence closes only with tildes', '~~~\n```\n\n~~~\nz', ['~~~\n```\n\n~~~\nz']],
    ['an indented line after a blank one carries on', '1. a\n\n   more\n\n2. b', ['1. a\n\n   more', '2. b']],
    ['inline code with three backticks opens no fence', '```x``` y\n\nz', ['```x``` y', 'z']],
    ['blank lines at both ends give nothing', '\n\na\n\n', ['a']],
  ])('%s', (_name, text, blocks) => {
    expect(answerBlocks(text)).toEqual(blocks);
  });

  it('gives the same blocks however the text arrives in pieces', () => {
    const text = '# 标题\n\n段落一\n续行\n\n```\ncode\n\nmore\n```\n\n- a\n\n  b\n\n尾';
    const whole = answerBlocks(text);
    for (const size of [1, 2, 3, 7]) {
      const blocks = new AnswerBlocks();
      for (let i = 0; i < text.length; i += size) blocks.push(text.slice(i, i + size));
      expect(blocks.finish()).toEqual(whole);
    }
  });

  it('shows the growing block with the line still coming, finished blocks apart', () => {
    const blocks = new AnswerBlocks().push('a\n\nb\nc');
    expect(blocks.done).toEqual(['a']);
    expect(blocks.current()).toBe('b\nc');
    blocks.push('\n\n');
    expect(blocks.current()).toBe('b\nc');
    // A line joins a block once it has ended.
    blocks.push('d');
    expect(blocks.current()).toBe('b\nc\n\nd');
    blocks.push('\n');
    expect(blocks.done).toEqual(['a', 'b\nc']);
    expect(blocks.current()).toBe('d');
  });

  it('ends a very long paragraph at a line end, and a long code block by closing and reopening its fence', () => {
    const line = 'x'.repeat(1000);
    const paragraph = answerBlocks(Array(20).fill(line).join('\n'));
    expect(paragraph.length).toBeGreaterThan(1);
    expect(paragraph.every((b) => b.length <= LONG_BLOCK + line.length + 1)).toBe(true);
    expect(paragraph.join('\n')).toBe(Array(20).fill(line).join('\n'));

    const code = answerBlocks(['```py', ...Array(20).fill(line), '```'].join('\n'));
    expect(code.length).toBeGreaterThan(1);
    for (const block of code) {
      expect(block.startsWith('```py\n')).toBe(true);
      expect(block.endsWith('\n```')).toBe(true);
    }
  });
});
