// The note's image node: a resizable block with its frame and wrapper styles, written as an
// img element that carries them ("containerstyle", "wrapperstyle").

import ImageResize from 'tiptap-extension-resize-image';
import type { Attribute } from '@tiptap/core';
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
    return lazyNodeView(this.parent?.());
  },
}).configure({ minWidth: 50, maxWidth: 1200 });
