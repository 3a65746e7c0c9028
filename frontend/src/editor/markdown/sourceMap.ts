// What a note's reading kept of its source: each top-level block with the exact text it came
// from, found by the nodes read for it. Document nodes are immutable and an edit replaces only
// the nodes it touches, so a node still in the document is still the block it was read as (or,
// once an edit was spliced into its source, the block with that text).

import type { Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { documentOf } from './document';
import type { NodePlaces } from './splice';

/**
 * A top-level block as read: its source text, the nodes read from it, the separator after it
 * and its place among the blocks of the note.
 */
export interface KeptBlock {
  source: string;
  nodes: PmNode[];
  after: string;
  seq: number;
  /** The block as the note was read, for an edited block that comes back to it. */
  loaded?: KeptBlock;
  /** For a block read as one list: the lines of each of its items, from its first line. */
  items?: [number, number][];
  /** For each of its nodes, where the text of its text blocks stands in `source`. */
  places?: NodePlaces[];
  /** An edit was made to `source` that may have changed the Markdown around it: read it back before use. */
  unsure?: boolean;
}

export interface SourceMap {
  kept: WeakMap<PmNode, KeptBlock>;
  /** The blocks in order, each as last known (an edited block's text follows its edits). */
  blocks: KeptBlock[];
  /** Blank lines before the first block, and what ends the note (its final line end). */
  lead: string;
  tail: string;
  /** The note's line end (its first), for the blocks written afresh. */
  eol: string;
  /** The note's reference definitions, for reading one block on its own. */
  refs: string;
  /** Nodes found not to be their block as read. */
  unlike: WeakSet<PmNode>;
  /** Each block read through HTML whose edit was tried, with the run of nodes it was tried for. */
  tried: WeakMap<PmNode, { nodes: PmNode[]; result: KeptBlock | null }>;
}

/** What the last load of `editor` kept of its note's source, if it was loaded here. */
export const sourceMapOf = (editor: Editor): SourceMap | undefined => documentOf(editor).map;

export const sameNodes = (a: PmNode[], b: PmNode[]) => a.length === b.length && a.every((n, k) => n.eq(b[k]));
