import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { getMarkdown } from './extensions';
import { headlessEditor, typeText } from './testUtils';

let editor: Editor;
afterEach(() => editor?.destroy());

function typed(text: string): Editor {
  editor = headlessEditor('');
  editor.commands.focus();
  typeText(editor.view, text);
  return editor;
}

describe('typing replacements', () => {
  it.each([
    ['a--b', 'a—b'],
    ['wait...', 'wait…'],
    ['a -> b <- c', 'a → b ← c'],
    ['(c) (tm) (sm) (r)', '© ™ ℠ ®'],
    ['+/- != << >>', '± ≠ « »'],
    ['x^2 y^3', 'x² y³'],
    ['1/2 1/4 3/4 ', '½ ¼ ¾ '],
    ['2x3 and 4 * 5', '2×3 and 4 × 5'],
    ['"quoted" and \'single\'', '“quoted” and ‘single’'],
    ["it's", 'it’s'],
  ])('%j becomes %j', (input, output) => {
    expect(typed(input).state.doc.textContent).toBe(output);
  });

  it.each([
    ['# ', 'heading'],
    ['### ', 'heading'],
    ['> ', 'blockquote'],
    ['- ', 'bulletList'],
    ['+ ', 'bulletList'],
    ['3. ', 'orderedList'],
    ['[ ] ', 'taskList'],
    ['[x] ', 'taskList'],
    ['```js ', 'codeBlock'],
    ['---', 'horizontalRule'],
  ])('%j at the start of a block makes a %s', (input, type) => {
    expect(typed(input).state.doc.firstChild!.type.name).toBe(type);
  });

  it.each([
    ['**b** ', '**b**'],
    ['*i* ', '*i*'],
    ['`c` ', '`c`'],
    ['~~s~~ ', '~~s~~'],
    ['==h== ', '<mark>h</mark>'],
  ])('%j marks the text: %s', (input, markdown) => {
    expect(getMarkdown(typed(input))).toBe(markdown);
  });

  it('an ordered list starts at the typed number; a checked item is checked', () => {
    expect(typed('7. ').state.doc.firstChild!.attrs.start).toBe(7);
    expect(typed('[x] ').state.doc.firstChild!.firstChild!.attrs.checked).toBe(true);
  });
});
