// What a save would lose of what the editor holds. Blocks left as they were read are written
// as their own text and lose nothing; every other block, written afresh or with an edit made to
// its source, is read back by the same reader and compared with what the editor holds: words with the blanks between them, links
// with their addresses, pictures, marks, task states, alignment, tables.

import type { Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { differences, pmFeatures, type DroppedKind } from './contentFeatures';
import { readBack, sourceMapOf } from './markdownSource';
import { pieces } from './markdownWriter';

export type { DroppedKind };

/** How the page names each kind to the user. */
export const DROPPED_LABELS: Record<DroppedKind, string> = {
  text: '文字',
  link: '链接',
  image: '图片',
  format: '文字格式',
  task: '任务勾选状态',
  alignment: '文本对齐',
  table: '表格',
  columnWidth: '表格列宽',
  comment: '注释',
  html: 'HTML 内容',
};

/** Each written block's losses, kept with the block (it does not change). */
const checked = new WeakMap<PmNode, DroppedKind[]>();

/** The kinds of content in `doc` (the editor's document) that its saved Markdown would not hold. */
export function lostOnSave(editor: Editor, doc: PmNode = editor.state.doc): DroppedKind[] {
  const lost = new Set<DroppedKind>();
  for (const piece of pieces(editor, doc)) {
    // Blocks as they were read, and source blocks, are written as they stand; a block with an
    // edit made to its source is read again like a block written afresh.
    const kept = piece.kept;
    if (piece.node.type.name === 'markdownSource' || (kept && (!kept.loaded || kept.source === kept.loaded.source))) continue;
    let kinds = checked.get(piece.node);
    if (!kinds) {
      const refs = kept ? sourceMapOf(editor)?.refs : '';
      const nodes = kept ? kept.nodes : [piece.node];
      kinds = differences(pmFeatures(nodes), pmFeatures(readBack(editor, refs ? `${piece.markdown}\n\n${refs}` : piece.markdown)));
      checked.set(piece.node, kinds);
    }
    kinds.forEach((k) => lost.add(k));
  }
  return [...lost];
}
