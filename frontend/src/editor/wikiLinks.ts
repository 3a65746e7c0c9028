// Wiki links: "[[", a title, "]]" inside one text run. Each is decorated as a link between
// notes; Ctrl-click (Cmd-click) on one hands its title to the host.

import { Extension } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { PluginKey } from '@tiptap/pm/state';
import { blockDecorationPlugin, Decoration, type DecorationSet } from './blockDecorations';

export interface WikiLinkMatch {
  /** Offsets in the text: the first "[" and just after the last "]". */
  from: number;
  to: number;
  title: string;
}

/** The wiki links of one text run, left to right; an empty or blank title is no link. */
export function findWikiLinks(text: string): WikiLinkMatch[] {
  const out: WikiLinkMatch[] = [];
  for (const m of text.matchAll(/\[\[([^[\]\n]+)\]\]/g)) {
    const title = m[1].trim();
    if (title) out.push({ from: m.index, to: m.index + m[0].length, title });
  }
  return out;
}

export const wikiLinkTooltip = (title: string) => `Ctrl/Cmd + 点击跳转到「${title}」`;

function decorateWikiLinks(block: PmNode, pos: number): Decoration[] {
  const out: Decoration[] = [];
  block.forEach((child, offset) => {
    if (!child.isText || !child.text!.includes('[[')) return;
    const start = pos + 1 + offset;
    for (const link of findWikiLinks(child.text!)) {
      out.push(
        Decoration.inline(start + link.from, start + link.to, {
          class: 'wiki-link',
          'data-wiki-link': link.title,
          title: wikiLinkTooltip(link.title),
        }),
      );
    }
  });
  return out;
}

export interface WikiLinkDecorationOptions {
  /** Returns the host's current handler (the latest one at the time of the click). */
  getOnClick: () => ((title: string) => void) | undefined;
}

export const wikiLinkKey = new PluginKey<DecorationSet>('wikiLinkDecoration');

export const wikiLinkDecoration = Extension.create<WikiLinkDecorationOptions>({
  name: 'wikiLinkDecoration',

  addOptions() {
    return { getOnClick: () => undefined };
  },

  addProseMirrorPlugins() {
    const getOnClick = this.options.getOnClick;
    const linkTitle = (event: MouseEvent) => {
      if (!(event.ctrlKey || event.metaKey)) return null;
      const target = event.target instanceof Element ? event.target : (event.target as Node | null)?.parentElement;
      return target?.closest('[data-wiki-link]')?.getAttribute('data-wiki-link') || null;
    };
    return [
      blockDecorationPlugin(wikiLinkKey, decorateWikiLinks, {
        handleDOMEvents: {
          // Taken at the press: the editor would otherwise move the cursor there and redraw the
          // text under the pointer, and the browser then sends no click.
          mousedown(_view, event) {
            const title = linkTitle(event);
            if (!title) return false;
            event.preventDefault();
            getOnClick()?.(title);
            return true;
          },
          click(_view, event) {
            if (!linkTitle(event)) return false;
            event.preventDefault();
            return true;
          },
        },
      }),
    ];
  },
});
