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

/** What a save would lose in one block: where (the block's first words) and what. */
export interface Loss {
  where: string;
  kinds: DroppedKind[];
}

/** Each written block's losses, kept with the block (it does not change). */
const checked = new WeakMap<PmNode, DroppedKind[]>();

/** The first words of `nodes`, to name a block by; empty when it has no text. */
export function firstWords(nodes: PmNode[]): string {
  const text = nodes.map((n) => n.textContent).join(' ').replace(/\s+/g, ' ').trim();
  const chars = [...text];
  if (chars.length <= 16) return text;
  const cut = chars.slice(0, 16).join('');
  // At a blank when there is one late enough, so that a word is not cut in two.
  const blank = cut.lastIndexOf(' ');
  return `${blank >= 8 ? cut.slice(0, blank) : cut}…`;
}

/** Each block of `doc` (the editor's document) whose saved Markdown would not hold all it shows, in order. */
export function lossesOnSave(editor: Editor, doc: PmNode = editor.state.doc): Loss[] {
  const out: Loss[] = [];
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
    if (kinds.length) out.push({ where: firstWords(kept ? kept.nodes : [piece.node]), kinds });
  }
  return out;
}

/** The kinds of content in `doc` (the editor's document) that its saved Markdown would not hold. */
export function lostOnSave(editor: Editor, doc: PmNode = editor.state.doc): DroppedKind[] {
  return [...new Set(lossesOnSave(editor, doc).flatMap((l) => l.kinds))];
}

/** How many blocks the question names; the rest are counted. */
const NAMED = 3;

/** The question a save asks before it loses `losses`: what, and in which blocks. */
export function lossQuestion(losses: Loss[]): string {
  const named = losses.slice(0, NAMED).map((l) => {
    const what = l.kinds.map((k) => DROPPED_LABELS[k]).join('、');
    return l.where ? `「${l.where}」一段中的${what}` : `一段没有文字的内容中的${what}`;
  });
  const more = losses.length > NAMED ? `，以及另外 ${losses.length - NAMED} 段中的内容` : '';
  return `这篇笔记里，${named.join('、')}${more}无法在编辑器中保留，保存后将丢失。仍要保存吗？`;
}

// A document left with losses that were never asked about (another note opened, the editor
// gone) lives on as the Markdown written for it, in the page's unsaved text: when that text
// is opened again, its save must still ask. Kept by the text itself, for whichever editor
// opens it, until a save is allowed to lose them; the last few only.
const unasked = new Map<string, Loss[]>();
const UNASKED_KEPT = 20;

/** Remembers that `markdown`, written for a document now left, lost `losses` unasked. */
export function rememberUnasked(markdown: string, losses: Loss[]): void {
  unasked.delete(markdown);
  if (!losses.length) return;
  unasked.set(markdown, losses);
  while (unasked.size > UNASKED_KEPT) unasked.delete(unasked.keys().next().value!);
}

/** What `markdown` lost unasked when it was written, if it is such a text. */
export const unaskedLosses = (markdown: string): Loss[] => unasked.get(markdown) ?? [];

/** A save was allowed to lose what `markdown` lost: not asked again. */
export function forgetUnasked(markdown: string): void {
  unasked.delete(markdown);
}
