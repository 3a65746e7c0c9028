// What a save would lose of what the editor holds. Blocks left as they were read are written
// as their own text and lose nothing; every other block, written afresh or with an edit made to
// its source, is read back by the same reader and compared with what the editor holds: words with the blanks between them, links
// with their addresses, pictures, marks, task states, alignment, tables.

import type { Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { differences, pmFeatures, type DroppedKind } from './contentFeatures';
import { readBack } from './read';
import { sourceMapOf } from './sourceMap';
import { documentOf } from './document';
import { pieces } from './write';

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
  listForm: '列表符号与缩进',
};

/** What a save would lose in one block: where (the block's first words) and what. */
export interface Loss {
  where: string;
  kinds: DroppedKind[];
}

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
  // Kept with the note loaded, by block (a block does not change).
  const checked = documentOf(editor).losses;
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
// gone) lives on as the Markdown written for it, in the page's unsaved text: when that note is
// opened again with that text, its save must still ask. Kept by the note and its text, for
// whichever editor opens it, until a save is allowed to lose them; the last few notes only.
// Another note that happens to hold the same text never had those losses.
const unasked = new Map<string, { markdown: string; losses: Loss[] }>();
const UNASKED_KEPT = 20;

/** Names a note for the losses it was left with; any string or number that tells notes apart. */
export type NoteKey = string | number | null | undefined;

const keyOf = (note: NoteKey) => (note == null ? '' : `${typeof note}:${note}`);

/** Remembers that `markdown`, written for note `note`'s document now left, lost `losses` unasked. */
export function rememberUnasked(note: NoteKey, markdown: string, losses: Loss[]): void {
  const key = keyOf(note);
  unasked.delete(key);
  if (!losses.length) return;
  unasked.set(key, { markdown, losses });
  while (unasked.size > UNASKED_KEPT) unasked.delete(unasked.keys().next().value!);
}

/** What `markdown` lost unasked when it was written for note `note`, if it is that note's left text. */
export function unaskedLosses(note: NoteKey, markdown: string): Loss[] {
  const left = unasked.get(keyOf(note));
  return left && left.markdown === markdown ? left.losses : [];
}

/** A save of note `note` as `markdown` was allowed to lose what that text lost: not asked again. */
export function forgetUnasked(note: NoteKey, markdown: string): void {
  const key = keyOf(note);
  if (unasked.get(key)?.markdown === markdown) unasked.delete(key);
}
