// Caret keys that jump far: Ctrl+Home/End and Page Up/Down, with Shift extending the selection.
// The browser answers them from the layout, and blocks far off screen are not laid out
// (renderWindow.ts): it would put the caret at the start of the last block, or page by guessed
// heights. Here they go by the document instead, and by the layout only of what is on screen
// once the view has scrolled there.

import { Selection, TextSelection } from '@tiptap/pm/state';
import type { Node as PmNode } from '@tiptap/pm/model';
import type { EditorView } from '@tiptap/pm/view';
import { isComposing } from '../utils/ime';
import { scrollParent } from './renderWindow';

/** The first or last place text can go; typing there never replaces an image. */
function textEdge(doc: PmNode, dir: 1 | -1): Selection {
  const at = doc.resolve(dir > 0 ? doc.content.size : 0);
  return Selection.findFrom(at, -dir, true) ?? (dir > 0 ? Selection.atEnd(doc) : Selection.atStart(doc));
}

function select(view: EditorView, target: Selection, extend: boolean) {
  const { state } = view;
  const sel = extend ? TextSelection.between(state.selection.$anchor, target.$head) : target;
  view.dispatch(state.tr.setSelection(sel).scrollIntoView());
}

/** Scrolls a page and puts the caret where it was on the screen, in the text now there. */
function page(view: EditorView, dir: 1 | -1, extend: boolean): boolean {
  const scroller = scrollParent(view.dom);
  if (!scroller) return false;
  const { state } = view;
  const head = state.selection.head;
  const caret = view.coordsAtPos(head);
  const box = scroller.getBoundingClientRect();
  const before = scroller.scrollTop;
  scroller.scrollTop = before + dir * Math.max(40, scroller.clientHeight - 40);
  const moved = scroller.scrollTop - before;
  const edge = textEdge(state.doc, dir);
  if (moved === 0) {
    // Already at the end (or the start) of the scroll: the caret goes there.
    select(view, edge, extend);
    return true;
  }
  const left = Math.min(Math.max(caret.left, box.left + 1), box.right - 1);
  const top = Math.min(Math.max((caret.top + caret.bottom) / 2, box.top + 1), box.bottom - 1);
  // Blocks that came into view are laid out in the next frame.
  requestAnimationFrame(() => {
    if (view.isDestroyed || view.state.doc !== state.doc) return;
    const hit = view.posAtCoords({ left, top });
    const at = hit ? hit.pos : dir > 0 ? state.doc.content.size : 0;
    const target = Selection.near(view.state.doc.resolve(at), dir);
    const sel = extend ? TextSelection.between(view.state.selection.$anchor, target.$head) : target;
    view.dispatch(view.state.tr.setSelection(sel));
  });
  return true;
}

export function handleCaretKeys(view: EditorView, event: KeyboardEvent): boolean {
  if (event.altKey || isComposing(event)) return false;
  const mod = event.ctrlKey || event.metaKey;
  const extend = event.shiftKey;
  const { doc } = view.state;
  if (mod && event.key === 'End') {
    select(view, textEdge(doc, 1), extend);
    return true;
  }
  if (mod && event.key === 'Home') {
    select(view, textEdge(doc, -1), extend);
    return true;
  }
  if (!mod && event.key === 'PageDown') return page(view, 1, extend);
  if (!mod && event.key === 'PageUp') return page(view, -1, extend);
  return false;
}
