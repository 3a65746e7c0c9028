// The parts of ProseMirror, TipTap's Markdown extension (its writer) and React that the editor uses
// although they are not public: each behind one small function here, so that an update of
// those libraries has one place to look at, and pmInternals.test.tsx fails when one of them is
// gone or behaves otherwise.

import type { Editor } from '@tiptap/core';
import type { DOMParser as PmDOMParser, Node as PmNode, TagParseRule } from '@tiptap/pm/model';
import { DecorationSet, type Decoration, type EditorView } from '@tiptap/pm/view';

/** The extension's writer: a document to Markdown, with its tables of node and mark writers. */
export interface MarkdownSerializer {
  serialize(content: PmNode): string;
  nodes: unknown;
  marks: unknown;
}

/** Where the Markdown extension keeps its writer. */
export function markdownStorage(editor: Editor): { serializer: MarkdownSerializer } {
  return (editor.storage as unknown as { markdown: { serializer: MarkdownSerializer } }).markdown;
}

/**
 * The extension's writer with its node and mark tables read once: its own getters build them
 * afresh on every call, and the writer reads them for each document it writes.
 */
export function serializerWithFixedTables(base: MarkdownSerializer): MarkdownSerializer {
  return Object.create(base, { nodes: { value: base.nodes }, marks: { value: base.marks } }) as MarkdownSerializer;
}

/**
 * A stand-in for `doc` that the writer takes for a document of the one block `block` at
 * `index`: the writer walks the children of what it is given with forEach only, and the node
 * writers may look at the document (their parent) in every other respect.
 */
export function documentOfOne(doc: PmNode, block: PmNode, index: number): PmNode {
  return Object.create(doc, {
    forEach: { value: (f: (node: PmNode, offset: number, index: number) => void) => f(block, 0, index) },
  }) as PmNode;
}

/**
 * Runs `f` without the view taking the DOM changes it makes for edits (attributes the editor
 * itself would otherwise draw the block again for). Without that part of the view, `f` just runs.
 */
export function withoutDomObserver<T>(view: EditorView, f: () => T): T {
  const observer = (view as unknown as { domObserver?: { stopped?(f: () => T): T } }).domObserver;
  return observer?.stopped ? observer.stopped(f) : f();
}

type SetOfParts = new (local: Decoration[], children: (number | DecorationSet)[]) => DecorationSet;

/** A decoration set's own decorations and, for each child with some, its start, end and set (in order). */
export interface DecorationParts {
  local: Decoration[];
  children: (number | DecorationSet)[];
}

/** A decoration set made of its parts as the view keeps them. The constructor is not public. */
export function setOfParts(local: Decoration[], children: (number | DecorationSet)[]): DecorationSet {
  return new (DecorationSet as unknown as SetOfParts)(local, children);
}

/** The parts of a decoration set (see setOfParts). */
export function partsOf(set: DecorationSet): DecorationParts {
  const { local, children } = set as unknown as DecorationParts;
  return { local, children };
}

/** The tag rules of a DOM parser, in the order it tries them. */
export function tagRules(parser: PmDOMParser): TagParseRule[] {
  return (parser as unknown as { tags: TagParseRule[] }).tags;
}

/**
 * React, on every commit while an editable element has the focus, reads its caret as an offset
 * into all of its text, walking the whole element: on a long note that costs more than the
 * keystroke itself. It asks only elements whose `contentEditable` property is "true"; the
 * editor's element answers "inherit" instead (React never needs its selection). The attribute,
 * which the browser and the editor go by, is left alone.
 */
export function hideSelectionFromReact(dom: HTMLElement): void {
  Object.defineProperty(dom, 'contentEditable', {
    configurable: true,
    get: () => (dom.getAttribute('contenteditable') === 'false' ? 'false' : 'inherit'),
    set: (value: string) => dom.setAttribute('contenteditable', value),
  });
}
