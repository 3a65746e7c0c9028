// The note's image node: a resizable block with its frame and wrapper styles, written as an
// img element that carries them ("containerstyle", "wrapperstyle").

import ImageResize from 'tiptap-extension-resize-image';
import type { Attribute } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import type { NodeView } from '@tiptap/pm/view';
import { lazyNodeView } from './renderWindow';

/**
 * "a:b;c: d" and "a: b; c: d; " both become "a: b; c: d;", so a style reads back as written;
 * an empty style is none.
 */
export function tidyStyle(css: string | null | undefined): string | null {
  if (!css) return null;
  const tidy = css
    .split(';')
    .map((d) => d.trim())
    .filter((d) => d.includes(':'))
    .map((d) => `${d.slice(0, d.indexOf(':')).trim()}: ${d.slice(d.indexOf(':') + 1).trim()};`)
    .join(' ');
  return tidy || null;
}

type Attributes = Record<string, Attribute>;

/** Whether the page's policy keeps the picture from loading: an address on another web host. */
export function blockedByPolicy(src: string, origin = window.location.origin): boolean {
  try {
    const url = new URL(src, origin);
    return /^https?:$/.test(url.protocol) && url.origin !== origin;
  } catch {
    return false;
  }
}

export const IMAGE_NOT_SHOWN = '图片未显示';

const hasWidth = (node: PmNode) => /(^|;)\s*width\s*:/.test(String(node.attrs.containerStyle ?? ''));

/**
 * The picture as the user sees it: at its own size (never wider than the text) until a width
 * is stored, and, where it cannot load, a box naming its address in its place. The node itself
 * is not changed, so the note keeps the picture as written.
 */
function shownPicture(view: NodeView, node: PmNode): NodeView {
  const img = view.dom instanceof HTMLElement ? view.dom.querySelector('img') : null;
  const frame = img?.parentElement;
  if (!img || !frame) return view;
  let box: HTMLElement | null = null;
  const notShown = () => {
    if (box) return;
    box = document.createElement('div');
    box.className = 'note-image-missing';
    box.contentEditable = 'false';
    const head = document.createElement('div');
    head.textContent = IMAGE_NOT_SHOWN;
    const address = document.createElement('div');
    address.className = 'note-image-missing-src';
    address.textContent = img.getAttribute('src') ?? '';
    box.append(head, address);
    img.style.display = 'none';
    frame.insertBefore(box, img);
  };
  const fit = (current: PmNode) => {
    if (!hasWidth(current)) {
      // The resizer sizes a picture without a width to its largest size; it keeps its own.
      frame.style.width = '';
      img.style.width = '';
      img.removeAttribute('width');
    }
    if (box) img.style.display = 'none';
  };
  img.addEventListener('error', notShown);
  if (blockedByPolicy(img.getAttribute('src') ?? '')) notShown();
  fit(node);
  const update = view.update?.bind(view);
  if (update)
    view.update = (next, ...rest) => {
      const kept = update(next, ...rest);
      if (kept) fit(next);
      return kept;
    };
  return view;
}

export const NoteImage = ImageResize.extend({
  addAttributes() {
    const parent = (this.parent?.() ?? {}) as Attributes;
    const tidied = (name: string): Attribute => ({
      ...parent[name],
      parseHTML: (element: HTMLElement) => tidyStyle(parent[name]?.parseHTML?.(element) as string | null),
    });
    return { ...parent, containerStyle: tidied('containerStyle'), wrapperStyle: tidied('wrapperStyle') };
  },
  // Data addresses are kept too: a picture of an imported document that could not be stored
  // as a file stays in the note that way, and must not vanish on the next save.
  parseHTML() {
    return [{ tag: 'img[src]' }];
  },
  addNodeView() {
    const inner = this.parent?.();
    if (!inner) return null;
    return lazyNodeView((props: Parameters<typeof inner>[0]) => shownPicture(inner(props) as NodeView, props.node));
  },
}).configure({ minWidth: 50, maxWidth: 1200 });
