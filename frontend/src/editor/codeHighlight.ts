// Code blocks: the highlighter's 37 common languages, registered once for the whole page. A block
// in a known language (or alias) is highlighted in it, any other by automatic detection over
// the set. Tokens carry the highlighter's class names only; colours belong to the style sheet.

import { CodeBlock } from '@tiptap/extension-code-block';
import type { Node as PmNode } from '@tiptap/pm/model';
import { PluginKey } from '@tiptap/pm/state';
import { common, createLowlight } from 'lowlight';
import { blockDecorationPlugin, Decoration, type DecorationSet } from './blockDecorations';
import { codeBlockMarkdown } from './markdown/blockWriters';

export const lowlight = createLowlight(common);

interface HastText {
  type: 'text';
  value: string;
}
interface HastElement {
  type: 'element';
  properties?: { className?: string[] };
  children: HastNode[];
}
type HastNode = HastText | HastElement | { type: string; children?: HastNode[] };

/** The highlighter's tokens of `code` as (length, classes) runs, in order. */
export function highlightRuns(code: string, language: string | null): { length: number; classes: string[] }[] {
  const tree =
    language && lowlight.registered(language) ? lowlight.highlight(language, code) : lowlight.highlightAuto(code);
  const runs: { length: number; classes: string[] }[] = [];
  const walk = (nodes: HastNode[], classes: string[]) => {
    for (const node of nodes) {
      if (node.type === 'text') runs.push({ length: (node as HastText).value.length, classes });
      else if ('children' in node && node.children) {
        const own = (node as HastElement).properties?.className ?? [];
        walk(node.children, own.length ? [...classes, ...own] : classes);
      }
    }
  };
  walk(tree.children as HastNode[], []);
  return runs;
}

function decorateCode(block: PmNode, pos: number): Decoration[] {
  if (block.type.name !== 'codeBlock' || block.content.size === 0) return [];
  const out: Decoration[] = [];
  let from = pos + 1;
  for (const run of highlightRuns(block.textContent, block.attrs.language as string | null)) {
    const to = from + run.length;
    if (run.classes.length) out.push(Decoration.inline(from, to, { class: run.classes.join(' ') }));
    from = to;
  }
  return out;
}

export const codeHighlightKey = new PluginKey<DecorationSet>('lwCodeHighlight');

/** The code block node with its Markdown form and incremental highlighting. */
export const HighlightedCodeBlock = CodeBlock.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      // What the info string says after the language (` title="a.js"`), for the writer.
      info: {
        default: null,
        parseHTML: (el: HTMLElement) => el.getAttribute('data-info'),
        renderHTML: (attrs: Record<string, unknown>) => (attrs.info ? { 'data-info': attrs.info } : {}),
      },
    };
  },
  addStorage() {
    return { markdown: codeBlockMarkdown };
  },
  addProseMirrorPlugins() {
    return [...(this.parent?.() ?? []), blockDecorationPlugin(codeHighlightKey, decorateCode)];
  },
});
