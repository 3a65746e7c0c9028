// One note as loaded into one editor: the source map its reading made, and what writing and
// checking it keep along the way. A document is made when a note is loaded (readMarkdown) and
// dropped with the next load or with the editor; each editor holds its own in its storage, so
// nothing of one note is reachable from another editor open at the same time.

import type { Editor } from '@tiptap/core';
import type { DOMParser as PmDOMParser, Node as PmNode } from '@tiptap/pm/model';
import type { DroppedKind } from './contentFeatures';
import type { InlineMarkdown } from './inlineWriter';
import type { MarkdownReader } from './markdownIt';
import type { RuleFinder } from './parseRules';
import type { SourceMap } from './sourceMap';
import type { TokenReader } from './tokenReader';
import type { MarkdownSerializer } from '../pmInternals';

/** A top-level block's Markdown, with the context it was written in. */
export interface Written {
  block: PmNode;
  context: string;
  markdown: string;
}

export class MarkdownDocument {
  /** What the note's reading kept of its source; none for content not read from a note. */
  readonly map: SourceMap | undefined;
  /** Each block's Markdown as last written. */
  readonly written = new WeakMap<PmNode, Written>();
  /** The blocks of the last document written, by index (none where kept as read): a keystroke leaves most in place. */
  last: (Written | null)[] = [];
  /** The inline Markdown of each text block, without and with line breaks written as HTML. */
  readonly inline = [new WeakMap<PmNode, InlineMarkdown>(), new WeakMap<PmNode, InlineMarkdown>()];
  /** What each written block would lose (a block, and the note's definitions, do not change). */
  readonly losses = new WeakMap<PmNode, DroppedKind[]>();

  constructor(map?: SourceMap) {
    this.map = map;
  }
}

/** The editor's markdown-it, the schema's DOM parser and what the reader builds from them, made once per editor. */
export interface ReaderParts {
  markdown: MarkdownReader;
  parser: PmDOMParser;
  find: RuleFinder;
  tokens: TokenReader;
}

/** What one editor keeps for its Markdown: the document loaded now and its own reader's parts. */
export interface MarkdownState {
  document: MarkdownDocument;
  reader: ReaderParts | null;
  /** The writer of the editor's Markdown extension, its tables read once. */
  serializer: MarkdownSerializer | null;
}

export const MARKDOWN_STATE = 'lwSourceTracking';

/** A fresh state for a new editor (its extension's storage). */
export const newMarkdownState = (): MarkdownState => ({ document: new MarkdownDocument(), reader: null, serializer: null });

/** The Markdown state of `editor`, kept in the storage of its source tracking. */
export function markdownStateOf(editor: Editor): MarkdownState {
  const state = (editor.storage as unknown as Record<string, MarkdownState | undefined>)[MARKDOWN_STATE];
  if (!state) throw new Error('the editor has no source tracking');
  return state;
}

/** The note loaded into `editor` now. */
export const documentOf = (editor: Editor): MarkdownDocument => markdownStateOf(editor).document;
