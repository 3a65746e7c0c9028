// The "[[" suggestion: while the user types a title after "[[" (at the start of a text run or
// after a blank), matching note titles are offered below the "[["; choosing one completes the
// wiki link.

import { Extension, type Editor, type Range } from '@tiptap/core';
import type { ResolvedPos } from '@tiptap/pm/model';
import { PluginKey } from '@tiptap/pm/state';
import { ReactRenderer } from '@tiptap/react';
import { Suggestion, type SuggestionKeyDownProps, type SuggestionProps } from '@tiptap/suggestion';
import type { Id } from '../api/types';
import { isComposing } from '../utils/ime';
import { WikiSuggestionList, type WikiSuggestionListProps } from './WikiSuggestionList';

export type LinkTarget = [Id, string];
/** Note titles for a keyword (already trimmed). */
export type LinkTargetSearch = (keyword: string) => Promise<LinkTarget[]>;

export const wikiSuggestionKey = new PluginKey('wikiLinkSuggestion');


/**
 * Whether the "[[" at `$from` is already closed by a "]]" before the next "[[" in its block,
 * whether the cursor (at `to`) is before or after that "]]".
 */
function isClosed($from: ResolvedPos, to: number): boolean {
  const rest = $from.parent.textBetween($from.parentOffset + 2, $from.parent.content.size, undefined, '\ufffc');
  const close = rest.indexOf(']]');
  const next = rest.indexOf('[[');
  return close >= 0 && (next < 0 || close < next) && to >= $from.pos;
}

/** Replaces the whole "[[..." match with the finished link and a blank, as plain text. */
export function completeWikiLink(editor: Editor, range: Range, title: string): void {
  editor
    .chain()
    .focus()
    .insertContentAt(range, { type: 'text', text: `[[${title}]] ` })
    .run();
}

/** Holds the popup's list and highlight between the plugin's calls. */
class SuggestionPopup {
  private items: LinkTarget[] = [];
  private selected = 0;
  private loading = true;
  private command: ((item: LinkTarget) => void) | null = null;
  private renderer: ReactRenderer<unknown, WikiSuggestionListProps> | null = null;
  private unmount: (() => void) | null = null;

  start(props: SuggestionProps<LinkTarget, LinkTarget>): void {
    this.renderer = new ReactRenderer(WikiSuggestionList, { editor: props.editor, props: this.viewProps() });
    this.renderer.element.classList.add('wiki-suggestion');
    // Above the page's dialogs: the template form holds an editor inside one.
    this.renderer.element.style.zIndex = '9999';
    this.update(props);
    this.unmount = props.mount(this.renderer.element);
  }

  update(props: SuggestionProps<LinkTarget, LinkTarget>): void {
    this.command = props.command;
    this.loading = props.loading ?? false;
    // While the next query's answer is on its way the previous list stays.
    if (props.items !== this.items && !(this.loading && props.items.length === 0)) {
      this.items = props.items;
      this.selected = 0;
    }
    this.render();
  }

  keyDown({ event }: SuggestionKeyDownProps): boolean {
    if (isComposing(event) || this.items.length === 0) return false;
    const n = this.items.length;
    switch (event.key) {
      case 'ArrowUp':
        this.selected = (this.selected + n - 1) % n;
        this.render();
        return true;
      case 'ArrowDown':
        this.selected = (this.selected + 1) % n;
        this.render();
        return true;
      case 'Enter':
      case 'Tab':
        this.choose(this.selected);
        return true;
      default:
        return false;
    }
  }

  exit(): void {
    this.unmount?.();
    this.unmount = null;
    this.renderer?.destroy();
    this.renderer = null;
  }

  private choose(index: number): void {
    const item = this.items[index];
    if (item) this.command?.(item);
  }

  private viewProps(): WikiSuggestionListProps {
    return {
      items: this.items,
      selected: this.selected,
      loading: this.loading,
      onHover: (i) => {
        this.selected = i;
        this.render();
      },
      onChoose: (i) => this.choose(i),
    };
  }

  private render(): void {
    this.renderer?.updateProps(this.viewProps());
  }
}

export interface WikiLinkSuggestionOptions {
  search: LinkTargetSearch;
}

export const wikiLinkSuggestion = Extension.create<WikiLinkSuggestionOptions>({
  name: 'wikiLinkSuggestion',

  addOptions() {
    return { search: async () => [] };
  },

  addProseMirrorPlugins() {
    const { search } = this.options;
    return [
      Suggestion<LinkTarget, LinkTarget>({
        editor: this.editor,
        pluginKey: wikiSuggestionKey,
        char: '[[',
        allowSpaces: true,
        allowedPrefixes: [' '],
        allow: ({ state, range }) => !isClosed(state.doc.resolve(range.from), range.to),
        items: async ({ query }) => {
          try {
            return await search(query.trim());
          } catch {
            return [];
          }
        },
        command: ({ editor, range, props }) => completeWikiLink(editor, range, props[1]),
        placement: 'bottom-start',
        offset: { mainAxis: 4 },
        render: () => {
          const popup = new SuggestionPopup();
          return {
            onStart: (props) => popup.start(props),
            onUpdate: (props) => popup.update(props),
            onKeyDown: (props) => popup.keyDown(props),
            onExit: () => popup.exit(),
          };
        },
      }),
    ];
  },
});
