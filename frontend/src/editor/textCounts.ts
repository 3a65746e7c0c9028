// The status line's counts. Plain text is the document's text with blocks separated by two
// line feeds. Counts are kept per top-level block (document nodes are immutable, so an
// unchanged block is the same object after an edit): a keystroke recounts one block.

import type { Node as PmNode } from '@tiptap/pm/model';

const HAN = /[\u4e00-\u9fff\u3400-\u4dbf]/g;

/** Each Han character counts one; the remaining text counts one per whitespace-separated piece. */
export function countWords(text: string): number {
  const han = text.match(HAN)?.length ?? 0;
  let pieces = 0;
  for (const piece of text.replace(HAN, ' ').split(/\s+/)) if (piece) pieces++;
  return han + pieces;
}

/** Minutes at 400 words a minute, rounded up; "< 1 min" for none. */
export function readingTime(words: number): string {
  const minutes = Math.ceil(words / 400);
  return minutes === 0 ? '< 1 min' : `${minutes} min`;
}

export const BLOCK_SEPARATOR = '\n\n';

interface BlockCounts {
  words: number;
  /** UTF-16 length of the block's plain text, its own inner separators included. */
  chars: number;
  /** Whether the block has any text block at all (only those are separated). */
  textual: boolean;
}

// A function of the block alone (nodes are immutable, and belong to one editor): a memo table,
// not state of any note.
const cache = new WeakMap<PmNode, BlockCounts>();

function blockCounts(block: PmNode): BlockCounts {
  let counts = cache.get(block);
  if (!counts) {
    const text = block.textBetween(0, block.content.size, BLOCK_SEPARATOR, leafText);
    let textual = block.isTextblock;
    block.descendants((n) => {
      if (n.isTextblock) textual = true;
      return !textual && !n.isTextblock;
    });
    counts = { words: countWords(text), chars: text.length, textual };
    cache.set(block, counts);
  }
  return counts;
}

function leafText(node: PmNode): string {
  return node.type.spec.leafText?.(node) ?? '';
}

/** Words and characters of the whole document, as doc.textBetween(0, size, "\n\n") counts them. */
export function documentCounts(doc: PmNode): { words: number; chars: number } {
  let words = 0;
  let chars = 0;
  let textualBlocks = 0;
  doc.forEach((block) => {
    const c = blockCounts(block);
    words += c.words;
    chars += c.chars;
    if (c.textual) textualBlocks++;
  });
  return { words, chars: chars + BLOCK_SEPARATOR.length * Math.max(0, textualBlocks - 1) };
}
