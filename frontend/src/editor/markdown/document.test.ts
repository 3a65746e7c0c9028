import { describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { EditorState } from '@tiptap/pm/state';
import { lostOnSave } from './lossCheck';
import { getMarkdown } from '../extensions';
import { readMarkdown } from './read';
import { sourceMapOf } from './sourceMap';
import { testEditors, typeText } from '../testUtils';

const { opened } = testEditors();

const NOTE = 'Plain *words* &amp; here.\n\n[d]: https://a.example/docs\n\n- one\n- two\n';
/** A link on nothing but a line break: its block, written afresh, loses the link. */
const LOSSY = '<p>x<a href="https://x.org/"><br></a>y</p>';

const sources = (ed: Editor) => sourceMapOf(ed)!.blocks.map((b) => b.source);

describe('each editor holds its own note', () => {
  it.each([
    ['a word typed into a kept block', (ed: Editor) => {
      ed.commands.setTextSelection(3);
      typeText(ed.view, 'zq');
    }],
    ['a block written afresh that loses a link', (ed: Editor) => {
      ed.commands.setTextSelection(ed.state.doc.content.size);
      ed.commands.insertContent(LOSSY);
    }],
    ['another note loaded', (ed: Editor) => {
      ed.view.updateState(EditorState.create({ doc: readMarkdown(ed, '# other\n'), plugins: ed.state.plugins }));
    }],
  ])('%s in one of two editors open on the same note leaves the other as it was', (_name, edit) => {
    const a = opened(NOTE);
    const b = opened(NOTE);
    edit(a);
    expect(getMarkdown(a)).not.toBe(NOTE);
    expect(sources(b)).toEqual(sources(opened(NOTE)));
    expect(getMarkdown(b)).toBe(NOTE);
    expect(lostOnSave(b)).toEqual([]);
  });

  it('what one editor would lose is its own', () => {
    const a = opened(NOTE);
    const b = opened(NOTE);
    a.commands.setTextSelection(a.state.doc.content.size);
    a.commands.insertContent(LOSSY);
    b.commands.setTextSelection(b.state.doc.content.size);
    b.commands.insertContent('<p>plain</p>');
    expect([lostOnSave(a), lostOnSave(b)]).toEqual([['link'], []]);
  });
});
