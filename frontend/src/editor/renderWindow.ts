// A long note has thousands of top-level blocks, and the browser's work for every keystroke
// and every frame (layout, paint, the pointer's hit test, the caret's offsets into the text)
// grows with all of them, shown or not; `content-visibility` skips their insides but not the
// blocks themselves, and its `auto` form watches each of them in every frame. Here only the
// blocks within a few screens of the view, and those that hold the selection, are displayed.
// The others stay in the document and in the DOM, undisplayed, and two spacers (the editor's
// ::before and ::after) stand for their heights: each as last seen, or as blocks of its kind
// were on average. What is displayed follows the scrolling and the selection. The caret keys
// that jump far go by the document (caretKeys.ts).
//
// Building the DOM of every block of a long note took longer than reading it. So a document
// put in place draws only the blocks around the selection; every other top-level block gets an
// empty placeholder of its tag (a node view with no content). A placeholder stays until the
// window or the selection reaches its block: a node decoration on the block then makes the
// editor draw it for real, and it stays drawn. Undisplayed, a placeholder is never seen; the
// document, and everything that goes by it (saving, copying, the caret keys), is whole.

import { Extension } from '@tiptap/core';
import type { Node as PmNode, ResolvedPos, Schema } from '@tiptap/pm/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorView, type NodeView, type NodeViewConstructor } from '@tiptap/pm/view';
import { setOfParts, withoutDomObserver } from './pmInternals';

/** Below this many blocks everything is displayed. */
const MIN_BLOCKS = 150;
/** Screens displayed before and after the view, and how far it may drift before it moves. */
const MARGIN = 2;
const SLACK = 1;
/** Blocks displayed around the selection before anything has been measured. */
const FIRST_GUESS = 60;
/** A block's height before any block has been measured. */
const DEFAULT_HEIGHT = 28;

const FAR = 'data-far';
/** A placeholder for a block not drawn yet. */
const LAZY = 'data-lazy';
/** On a long document just put in place, until the window is set up: nothing is displayed. */
const PENDING = 'data-render-pending';

/** The nearest ancestor of `dom` that scrolls, if any. */
export function scrollParent(dom: HTMLElement): HTMLElement | null {
  for (let el = dom.parentElement; el; el = el.parentElement) {
    const { overflowY } = getComputedStyle(el);
    if ((overflowY === 'auto' || overflowY === 'scroll') && el.scrollHeight > el.clientHeight) return el;
  }
  return null;
}

/** The first index in [0, n) for which `test` holds (it holds for all after), or n. */
function firstWhere(n: number, test: (i: number) => boolean): number {
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (test(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

class RenderWindow {
  private readonly style = document.createElement('style');
  /** Everything displayed (a short note), or the window: children from..to, and `kept`. */
  private all = true;
  private from = 0;
  private to = -1;
  private kept: Element[] = [];
  /** The children displayed now. */
  private shown = new Set<Element>();
  private count = 0;
  /** Heights as last displayed, and the averages by tag for those never displayed. */
  private readonly heights = new WeakMap<Element, number>();
  private readonly average = new Map<string, { sum: number; n: number }>();
  /** Top of each child in the model (tops[n] is the end), from the heights. */
  private tops = new Float64Array(1);
  private scroller: HTMLElement | Window | null = null;
  private frame = 0;
  private css = '';

  constructor(
    private readonly view: EditorView,
    private readonly id: string,
  ) {
    document.head.appendChild(this.style);
    window.addEventListener('resize', this.onScroll);
    this.update(view, null);
  }

  private readonly onScroll = () => {
    this.measure();
    this.follow();
  };

  update(view: EditorView, prev: EditorState | null): void {
    const kids = view.dom.children;
    const { doc, selection } = view.state;
    if (kids.length < MIN_BLOCKS) {
      if (!this.all) this.showAll();
      if (view.dom.hasAttribute(PENDING)) this.stopped(() => view.dom.removeAttribute(PENDING));
      return;
    }
    if (prev && prev.doc === doc && prev.selection.eq(selection) && !this.all) return;
    const replaced = this.all || !prev || (prev.doc.firstChild !== doc.firstChild && prev.doc.lastChild !== doc.lastChild);
    const kept = this.selectionBlocks();
    const head = kept[kept.length - 1];
    const headAt = head ? this.indexOf(head) : 0;
    const grown = kids.length !== this.count;
    this.count = kids.length;
    let moved = false;
    this.stopped(() => {
      if (replaced) {
        // A new document: every block undisplayed before anything is laid out, then the
        // blocks around the selection.
        this.all = false;
        this.shown = new Set();
        for (const kid of kids) if (!kid.hasAttribute(FAR)) kid.setAttribute(FAR, '');
        this.place(Math.max(0, headAt - FIRST_GUESS / 2), Math.min(kids.length - 1, headAt + FIRST_GUESS), kept);
        view.dom.removeAttribute(PENDING);
        moved = true;
        return;
      }
      // Blocks the editor drew afresh outside the window are undisplayed too.
      if (prev && prev.doc !== doc) this.hideNew(prev);
      if (head && (headAt < this.from || headAt > this.to)) {
        // The selection went far (Ctrl+End, a search): the window goes with it, before the
        // editor scrolls there.
        this.modelTops();
        const [from, to] = this.around(this.tops[headAt], this.tops[headAt + 1]);
        this.place(from, to, kept);
        moved = true;
      } else if (grown || kept.length !== this.kept.length || kept.some((el, i) => el !== this.kept[i])) {
        this.place(Math.min(this.from, kids.length - 1), Math.min(this.to, kids.length - 1), kept);
        moved = true;
      }
    });
    if (moved) this.schedule();
  }

  private drawing = false;

  /**
   * The placeholders in the window (or all of them, on a short note) are drawn right after the
   * task that displayed them: before anything is laid out, so that none is ever seen empty.
   */
  private drawSoon(): void {
    if (this.drawing) return;
    this.drawing = true;
    queueMicrotask(() => {
      this.drawing = false;
      const { view } = this;
      if (view.isDestroyed) return;
      const n = view.dom.children.length;
      const range: [number, number] = this.all ? [0, n - 1] : [Math.min(this.from, n - 1), Math.min(this.to, n - 1)];
      view.dispatch(view.state.tr.setMeta(renderWindowKey, { draw: range }).setMeta('addToHistory', false));
      // The drawn blocks are new elements: the window is set again with them.
      if (!this.all) this.stopped(() => this.place(range[0], range[1], this.selectionBlocks()));
    });
  }

  destroy(): void {
    cancelAnimationFrame(this.frame);
    window.removeEventListener('resize', this.onScroll);
    this.scroller?.removeEventListener('scroll', this.onScroll);
    this.style.remove();
  }

  /** Runs `f` without the editor taking the attributes it changes for edits. */
  private stopped(f: () => void): void {
    withoutDomObserver(this.view, f);
  }

  private indexOf(el: Element): number {
    return Array.prototype.indexOf.call(this.view.dom.children, el);
  }

  /** The children that hold the selection's ends, the head last. */
  private selectionBlocks(): Element[] {
    const { view } = this;
    const { doc, selection } = view.state;
    const out: Element[] = [];
    for (const pos of [selection.anchor, selection.head]) {
      const $pos = doc.resolve(pos);
      const index = $pos.index(0);
      if (index >= doc.childCount) continue;
      const dom = view.nodeDOM($pos.depth > 0 ? $pos.before(1) : $pos.posAtIndex(index, 0));
      if (dom instanceof Element && dom.parentElement === view.dom) {
        const at = out.indexOf(dom);
        if (at >= 0) out.splice(at, 1);
        out.push(dom);
      }
    }
    return out;
  }

  /**
   * Children the editor drew afresh (a block changed or added): displayed inside the window,
   * undisplayed outside it.
   */
  private hideNew(prev: EditorState): void {
    const { doc } = this.view.state;
    const kids = this.view.dom.children;
    let from = 0;
    let to = kids.length;
    if (kids.length === doc.childCount) {
      // Only the top-level blocks that changed have new elements.
      const start = doc.content.findDiffStart(prev.doc.content);
      const end = doc.content.findDiffEnd(prev.doc.content);
      if (start == null || !end) return;
      from = doc.resolve(Math.min(start, end.a)).index(0);
      to = Math.min(kids.length, doc.resolve(Math.max(start, end.a)).index(0) + 1);
    }
    for (let i = from; i < to; i++) {
      const kid = kids[i];
      if (this.shown.has(kid) || kid.hasAttribute(FAR)) continue;
      if (i >= this.from && i <= this.to) this.shown.add(kid);
      else kid.setAttribute(FAR, '');
    }
  }

  private showAll(): void {
    if (this.view.dom.querySelector(`:scope > [${LAZY}]`)) this.drawSoon();
    this.all = true;
    this.stopped(() => {
      for (const kid of this.view.dom.querySelectorAll(`:scope > [${FAR}]`)) kid.removeAttribute(FAR);
    });
    this.shown = new Set();
    this.kept = [];
    this.setCss('');
  }

  /** A block's height: as last displayed, or the average of its kind. */
  private heightOf(el: Element): number {
    const known = this.heights.get(el);
    if (known !== undefined) return known;
    const avg = this.average.get(el.tagName) ?? this.average.get('');
    return avg ? avg.sum / avg.n : DEFAULT_HEIGHT;
  }

  private modelTops(): void {
    const kids = this.view.dom.children;
    const tops = new Float64Array(kids.length + 1);
    for (let i = 0; i < kids.length; i++) tops[i + 1] = tops[i] + this.heightOf(kids[i]);
    this.tops = tops;
  }

  /** The children from a margin above `top` to a margin below `bottom` (model coordinates). */
  private around(top: number, bottom: number, margin = MARGIN): [number, number] {
    const n = this.view.dom.children.length;
    const screen = this.screen();
    const first = firstWhere(n, (i) => this.tops[i + 1] > top - margin * screen);
    const after = firstWhere(n, (i) => this.tops[i] >= bottom + margin * screen);
    return [Math.min(first, n - 1), Math.max(Math.min(first, n - 1), after - 1)];
  }

  private screen(): number {
    const scroller = this.scroller instanceof HTMLElement ? this.scroller : null;
    return Math.max(100, scroller ? scroller.clientHeight : window.innerHeight);
  }

  /** Displays children from..to and `kept`, undisplays the rest; the spacers take their place. */
  private place(from: number, to: number, kept: Element[]): void {
    const kids = this.view.dom.children;
    const next = new Set<Element>(kept);
    for (let i = from; i <= to; i++) next.add(kids[i]);
    if ([...next].some((el) => el.hasAttribute(LAZY))) this.drawSoon();
    for (const el of this.shown) if (!next.has(el) && el.parentElement === this.view.dom) el.setAttribute(FAR, '');
    for (const el of next) if (el.hasAttribute(FAR)) el.removeAttribute(FAR);
    this.shown = next;
    this.from = from;
    this.to = to;
    this.kept = kept;
    // The undisplayed blocks before and after the window, by their heights.
    this.modelTops();
    let before = this.tops[from];
    let after = this.tops[kids.length] - this.tops[to + 1];
    for (const el of kept) {
      const i = this.indexOf(el);
      if (i < from) before -= this.heightOf(el);
      else if (i > to) after -= this.heightOf(el);
    }
    const root = `.ProseMirror[data-render-window="${this.id}"]`;
    this.setCss(
      `${root}::before { content: ''; display: block; height: ${Math.max(0, before).toFixed(1)}px; }\n` +
        `${root}::after { content: ''; display: block; height: ${Math.max(0, after).toFixed(1)}px; }`,
    );
  }

  private setCss(css: string): void {
    if (css === this.css) return;
    this.css = css;
    this.style.textContent = css;
  }

  private schedule(): void {
    cancelAnimationFrame(this.frame);
    this.frame = requestAnimationFrame(() => {
      this.measure();
      this.follow();
    });
  }

  /** Takes the heights of the displayed blocks in the window. */
  private measure(): void {
    const { view } = this;
    if (this.all || view.isDestroyed || !view.dom.isConnected) return;
    const kids = view.dom.children;
    const to = Math.min(this.to, kids.length - 1);
    let top = to >= this.from ? kids[this.from].getBoundingClientRect().top : 0;
    for (let i = this.from; i <= to; i++) {
      // From one block's top to the next one's: its margins are in it.
      const next = i < to ? kids[i + 1].getBoundingClientRect().top : kids[i].getBoundingClientRect().bottom;
      const height = next - top;
      top = next;
      const el = kids[i];
      if (height <= 0 || this.heights.get(el) === height) continue;
      const was = this.heights.get(el);
      this.heights.set(el, height);
      for (const key of [el.tagName, '']) {
        const avg = this.average.get(key) ?? { sum: 0, n: 0 };
        if (was === undefined) avg.n++;
        avg.sum += height - (was ?? 0);
        this.average.set(key, avg);
      }
    }
  }

  /** Moves the window to the screens around the view, when it has drifted from there. */
  private follow(): void {
    const { view } = this;
    if (this.all || view.isDestroyed || !view.dom.isConnected) return;
    this.watch();
    const scroller = this.scroller instanceof HTMLElement ? this.scroller : null;
    const box = scroller ? scroller.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
    const first = view.dom.children[this.from];
    if (!first) return;
    // The view in model coordinates, taken from the first block of the window.
    this.modelTops();
    const origin = first.getBoundingClientRect().top - this.tops[this.from];
    const top = box.top - origin;
    const bottom = box.bottom - origin;
    const [needFrom, needTo] = this.around(top, bottom, MARGIN - SLACK);
    const [wideFrom, wideTo] = this.around(top, bottom, MARGIN + SLACK);
    if (this.from <= needFrom && this.to >= needTo && this.from >= wideFrom && this.to <= wideTo) return;
    const [from, to] = this.around(top, bottom);
    this.stopped(() => this.place(from, to, this.kept));
    this.schedule();
  }

  /** Watches the scrolling of what scrolls the editor now (it may change with the page). */
  private watch(): void {
    const scroller = scrollParent(this.view.dom) ?? window;
    if (scroller === this.scroller) return;
    this.scroller?.removeEventListener('scroll', this.onScroll);
    scroller.addEventListener('scroll', this.onScroll, { passive: true });
    this.scroller = scroller;
  }
}

interface WindowState {
  /** A long document just put in place, until the window is set up. */
  pending: boolean;
  /** In a state just created: the blocks drawn as placeholders, by position. */
  far: Map<number, PmNode> | null;
  /**
   * Node decorations that have placeholders drawn: for one transaction on the blocks of the
   * window, in every one on the blocks that hold the ends of the selection.
   */
  deco: DecorationSet;
}

const renderWindowKey = new PluginKey<WindowState>('lwRenderWindow');

const DRAW_SPEC = { lwDraw: true };

/**
 * The blocks a document put in place draws first (indices): around the selection, as many as
 * the window first displays. Null for a short document, drawn whole.
 */
export function firstDrawn(doc: PmNode, $head: ResolvedPos): [number, number] | null {
  if (doc.childCount < MIN_BLOCKS) return null;
  const at = Math.min($head.index(0), doc.childCount - 1);
  return [at - FIRST_GUESS / 2, at + FIRST_GUESS];
}

function farBlocks(doc: PmNode, [from, to]: [number, number]): Map<number, PmNode> {
  const far = new Map<number, PmNode>();
  doc.forEach((block, offset, i) => {
    if (i < from || i > to) far.set(offset, block);
  });
  return far;
}

interface Block {
  offset: number;
  node: PmNode;
}

/** The top-level block at `$pos`: the one it is in, or after it between blocks, or the last. */
function blockAt($pos: ResolvedPos): Block | null {
  if ($pos.depth > 0) return { offset: $pos.before(1), node: $pos.node(1) };
  const after = $pos.nodeAfter;
  if (after) return { offset: $pos.pos, node: after };
  const before = $pos.nodeBefore;
  return before ? { offset: $pos.pos - before.nodeSize, node: before } : null;
}

/**
 * The top-level blocks that `tr` has drawn where they were placeholders, in document order:
 * those of the window when it moved, and on a long note those that hold the selection's ends.
 */
export function blocksToDraw(tr: Transaction): Block[] {
  const { doc, selection } = tr;
  const range = (tr.getMeta(renderWindowKey) as { draw: [number, number] } | undefined)?.draw;
  const blocks: Block[] = [];
  if (range)
    doc.forEach((node, offset, i) => {
      if (i >= range[0] && i <= range[1]) blocks.push({ offset, node });
    });
  if (doc.childCount >= MIN_BLOCKS)
    for (const $pos of [selection.$anchor, selection.$head]) {
      const block = blockAt($pos);
      if (block && !blocks.some((b) => b.offset === block.offset)) blocks.push(block);
    }
  return blocks.sort((a, b) => a.offset - b.offset);
}

/** Draw decorations on the blocks `tr` draws. Top-level node decorations are the set's own list. */
function drawSet(tr: Transaction): DecorationSet {
  const local = blocksToDraw(tr).map(({ offset, node }) => Decoration.node(offset, offset + node.nodeSize, {}, DRAW_SPEC));
  return local.length ? setOfParts(local, []) : DecorationSet.empty;
}

/**
 * Tags of placeholders by node type and level: the window averages heights by tag. A function
 * of the schema's node specs alone, so one table per schema.
 */
const tagTables = new WeakMap<Schema, Map<string, string>>();
function tagOf(node: PmNode): string {
  const key = `${node.type.name}:${(node.attrs.level as number | undefined) ?? ''}`;
  let tags = tagTables.get(node.type.schema);
  if (!tags) tagTables.set(node.type.schema, (tags = new Map()));
  let tag = tags.get(key);
  if (tag === undefined) {
    const spec = node.type.spec.toDOM?.(node);
    tag = Array.isArray(spec) && typeof spec[0] === 'string' ? spec[0].split(' ').pop()! : 'div';
    // A table is drawn inside a wrapper.
    if (tag === 'table') tag = 'div';
    tags.set(key, tag);
  }
  return tag;
}

/** The placeholder of a block not drawn yet; a draw decoration has the editor replace it. */
function placeholder(node: PmNode): NodeView {
  const dom = document.createElement(tagOf(node));
  dom.setAttribute(LAZY, '');
  dom.setAttribute(FAR, '');
  dom.setAttribute('contenteditable', 'false');
  return {
    dom,
    update: (next, decorations) => next.type === node.type && !decorations.some((d) => d.spec === DRAW_SPEC),
    ignoreMutation: () => true,
  };
}

/** Whether the block `node` at `pos` is to be drawn as a placeholder now. */
function isFar(view: EditorView, node: PmNode, pos: number | undefined): boolean {
  const far = renderWindowKey.getState(view.state)?.far;
  return !!far && pos !== undefined && far.get(pos) === node;
}

/**
 * A node view constructor (an extension's addNodeView result) that draws far blocks of a
 * document just put in place as placeholders.
 */
export function lazyNodeView<P extends { node: PmNode; view: EditorView; getPos: () => number | undefined }, V>(
  inner: ((props: P) => V) | null | undefined,
): ((props: P) => V | NodeView) | null {
  if (!inner) return null;
  return (props: P) => (isFar(props.view, props.node, props.getPos()) ? placeholder(props.node) : inner(props));
}

/** The same for the blocks the editor draws from their schema. */
const lazyDefault: NodeViewConstructor = (node, view, getPos) =>
  (isFar(view, node, getPos()) ? placeholder(node) : null) as NodeView;

/** Displays only the part of a long note near the view. */
export const RenderWindowExtension = Extension.create({
  name: 'lwRenderWindow',
  addProseMirrorPlugins() {
    // Names this editor's element in the style sheet the window writes.
    const id = this.editor.instanceId;
    // Node views of the editor's own (tables, pictures) come first; those are wrapped in
    // lazyNodeView where they are defined.
    const nodeViews: Record<string, NodeViewConstructor> = {};
    for (const type of Object.values(this.editor.schema.nodes))
      if (type.isBlock && type !== type.schema.topNodeType) nodeViews[type.name] = lazyDefault;
    return [
      new Plugin<WindowState>({
        key: renderWindowKey,
        state: {
          init: (_, { doc, selection }) => {
            const first = firstDrawn(doc, selection.$head);
            return { pending: !!first, far: first && farBlocks(doc, first), deco: DecorationSet.empty };
          },
          // Placeholders stay until their blocks are to be drawn.
          apply: (tr) => ({ pending: false, far: null, deco: drawSet(tr) }),
        },
        view: (view) => new RenderWindow(view, id),
        props: {
          nodeViews,
          decorations: (state) => renderWindowKey.getState(state)?.deco,
          attributes: (state): Record<string, string> =>
            renderWindowKey.getState(state)?.pending ? { 'data-render-window': id, [PENDING]: '' } : { 'data-render-window': id },
        },
      }),
    ];
  },
});
