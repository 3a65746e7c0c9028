import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { BLOCK_SEPARATOR, countWords, documentCounts, readingTime } from './textCounts';
import { headlessEditor } from './testUtils';

describe('countWords', () => {
  it.each([
    ['', 0],
    ['一二三四五六七八九十 hello world', 12],
    ['㐀 and 中', 3],
    ['  spaced\tout\nwords  ', 3],
    ['中文,English', 3],
  ])('%j counts %i', (text, words) => {
    expect(countWords(text)).toBe(words);
  });
});

describe('readingTime', () => {
  it.each([
    [0, '< 1 min'],
    [1, '1 min'],
    [400, '1 min'],
    [401, '2 min'],
  ])('%i words read in %s', (words, text) => {
    expect(readingTime(words)).toBe(text);
  });
});

let editor: Editor;
afterEach(() => editor?.destroy());

describe('documentCounts', () => {
  it.each([
    ['an empty editor', '', 0, 0],
    ['two paragraphs: the line feeds between count', 'ab\n\ncd', 2, 6],
  ])('%s', (_name, content, words, chars) => {
    editor = headlessEditor(content);
    expect(documentCounts(editor.state.doc)).toEqual({ words, chars });
  });

  it('counts as the plain text of the whole document does, also after edits', () => {
    editor = headlessEditor('# 标题\n\n- a\n  - b\n- c\n\n> q\n>\n> r\n\n---\n\n| h | i |\n| --- | --- |\n| 1 | 2 |\n\n```\nx y\n```');
    const plain = () => editor.state.doc.textBetween(0, editor.state.doc.content.size, BLOCK_SEPARATOR);
    const check = () =>
      expect(documentCounts(editor.state.doc)).toEqual({ words: countWords(plain()), chars: plain().length });
    check();
    editor.commands.insertContentAt(3, { type: 'text', text: '新 words' });
    check();
    editor.commands.deleteRange({ from: 1, to: 12 });
    check();
  });
});
