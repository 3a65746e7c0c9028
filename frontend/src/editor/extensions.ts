// What the note editor's document can hold and how it reads and writes Markdown: one list,
// used by the editor component and by the tests of the reader and writer.

import { Extension, type AnyExtension, type Editor } from '@tiptap/core';
import { Blockquote } from '@tiptap/extension-blockquote';
import { Bold } from '@tiptap/extension-bold';
import { Code } from '@tiptap/extension-code';
import { Document } from '@tiptap/extension-document';
import { HardBreak } from '@tiptap/extension-hard-break';
import { Heading } from '@tiptap/extension-heading';
import { Highlight } from '@tiptap/extension-highlight';
import { HorizontalRule } from '@tiptap/extension-horizontal-rule';
import { Italic } from '@tiptap/extension-italic';
import { Link } from '@tiptap/extension-link';
import { BulletList, ListItem, ListKeymap, OrderedList, TaskItem, TaskList } from '@tiptap/extension-list';
import { Paragraph } from '@tiptap/extension-paragraph';
import { Strike } from '@tiptap/extension-strike';
import { Table, TableCell, TableHeader, TableRow } from '@tiptap/extension-table';
import { Text } from '@tiptap/extension-text';
import { TextAlign } from '@tiptap/extension-text-align';
import { Underline } from '@tiptap/extension-underline';
import { Dropcursor, Gapcursor, Placeholder, UndoRedo } from '@tiptap/extensions';
import { Markdown } from 'tiptap-markdown';
import { HighlightedCodeBlock } from './codeHighlight';
import {
  bulletListMarkdown,
  headingMarkdown,
  listItemMarkdown,
  orderedListMarkdown,
  paragraphMarkdown,
  tableMarkdown,
  taskItemMarkdown,
  taskListMarkdown,
} from './markdown/blockWriters';
import { READER_OPTIONS } from './markdown/markdownIt';
import { MarkdownSource, SourceBlockEdges } from './markdown/sourceBlock';
import { SourceTracking } from './markdown/edits';
import { writeMarkdown } from './markdown/write';
import { NoteImage } from './noteImage';
import { lazyNodeView, RenderWindowExtension } from './renderWindow';
import { Typography } from './typography';
import { wikiLinkDecoration } from './wikiLinks';
import { wikiLinkSuggestion, type LinkTargetSearch } from './wikiLinkSuggestion';

export const DEFAULT_PLACEHOLDER = '开始写点什么...';

export interface EditorExtensionOptions {
  /** The placeholder text now (read whenever the placeholder is drawn). */
  getPlaceholder?: () => string;
  /** The host's wiki-link handler now. */
  getOnWikiLinkClick?: () => ((title: string) => void) | undefined;
  /** Note titles for the "[[" suggestions; none means no suggestions. */
  searchLinkTargets?: LinkTargetSearch;
}

/** Node extensions with their Markdown form. */
const withMarkdown = <T extends AnyExtension>(extension: T, markdown: object): T =>
  extension.extend({ addStorage: () => ({ markdown }) }) as T;

/** A mark that pasted text never gets from the Markdown it holds (**b** stays as typed). */
const textOnPaste = <T extends AnyExtension>(extension: T): T => extension.extend({ addPasteRules: () => [] }) as T;

/** Task lists are tight or loose like the other lists. */
const TaskListSpacing = Extension.create({
  name: 'lwTaskListSpacing',
  addGlobalAttributes: () => [
    {
      types: ['taskList'],
      attributes: {
        tight: {
          default: true,
          parseHTML: (el: HTMLElement) => el.getAttribute('data-tight') === 'true' || !el.querySelector('p'),
          renderHTML: (attrs: Record<string, unknown>) => (attrs.tight ? { 'data-tight': 'true' } : {}),
        },
      },
    },
  ],
});

/**
 * Each list's marker as the note wrote it (see markListForms), for the writer; not put into the
 * page, so that a list copied elsewhere takes the form of where it goes.
 */
const ListForms = Extension.create({
  name: 'lwListForms',
  addGlobalAttributes: () => [
    {
      types: ['bulletList', 'orderedList', 'taskList'],
      attributes: {
        markup: {
          default: null,
          parseHTML: (el: HTMLElement) => el.getAttribute('data-markup'),
          renderHTML: () => ({}),
        },
      },
    },
  ],
});

export function createEditorExtensions(options: EditorExtensionOptions = {}): AnyExtension[] {
  const list: AnyExtension[] = [
    Document,
    withMarkdown(Paragraph, paragraphMarkdown),
    Text,
    withMarkdown(Heading, headingMarkdown).configure({ levels: [1, 2, 3, 4, 5, 6] }),
    textOnPaste(Bold),
    textOnPaste(Italic),
    Underline,
    textOnPaste(Strike),
    // Code may carry a link and other marks: [`f()`](#f) and **`x`** are common in notes.
    textOnPaste(Code).extend({ excludes: 'code' }),
    textOnPaste(Highlight).configure({ multicolor: true }),
    Link.configure({
      openOnClick: false,
      autolink: true,
      linkOnPaste: true,
      defaultProtocol: 'http',
      HTMLAttributes: { target: '_blank', rel: 'noopener noreferrer nofollow', class: 'rte-link' },
    }),
    Blockquote,
    withMarkdown(BulletList, bulletListMarkdown),
    withMarkdown(OrderedList, orderedListMarkdown),
    withMarkdown(ListItem, listItemMarkdown),
    withMarkdown(TaskList, taskListMarkdown),
    withMarkdown(TaskItem, taskItemMarkdown).configure({ nested: true }),
    TaskListSpacing,
    ListForms,
    ListKeymap,
    HighlightedCodeBlock,
    HorizontalRule.extend({
      addAttributes: () => ({
        // As the note wrote it (***, ___, - - -); the writer puts it out again.
        markup: {
          default: null,
          parseHTML: (el: HTMLElement) => el.getAttribute('data-markup'),
          renderHTML: (attrs: Record<string, unknown>) => (attrs.markup ? { 'data-markup': attrs.markup } : {}),
        },
      }),
    }),
    MarkdownSource,
    SourceTracking,
    SourceBlockEdges,
    HardBreak.extend({
      addAttributes: () => ({
        // As the note wrote it: <br>, or the line end after a callout's title; none for a backslash.
        markup: {
          default: null,
          parseHTML: (el: HTMLElement) => el.getAttribute('data-markup'),
          renderHTML: (attrs: Record<string, unknown>) => (attrs.markup ? { 'data-markup': attrs.markup } : {}),
        },
      }),
    }),
    withMarkdown(Table, tableMarkdown)
      .extend({
        addNodeView() {
          return lazyNodeView(this.parent?.());
        },
      })
      .configure({ resizable: true, HTMLAttributes: { class: 'rte-table' } }),
    TableRow,
    TableHeader,
    TableCell,
    NoteImage,
    TextAlign.configure({ types: ['heading', 'paragraph'], alignments: ['left', 'center', 'right', 'justify'] }),
    UndoRedo.configure({ depth: 100, newGroupDelay: 500 }),
    Dropcursor,
    Gapcursor,
    Placeholder.configure({
      // Only while the whole document is empty.
      placeholder: ({ editor }: { editor: Editor }) =>
        editor.isEmpty ? (options.getPlaceholder?.() ?? DEFAULT_PLACEHOLDER) : '',
    }),
    Typography,
    // Its writer writes each changed block (its reader is not used: see markdown/markdownIt.ts).
    Markdown.configure({
      ...READER_OPTIONS,
      tightLists: true,
      // Pasted plain text is text: neither Markdown nor HTML.
      transformPastedText: false,
      transformCopiedText: false,
    }),
    RenderWindowExtension,
    wikiLinkDecoration.configure({ getOnClick: options.getOnWikiLinkClick ?? (() => undefined) }),
  ];
  if (options.searchLinkTargets) list.push(wikiLinkSuggestion.configure({ search: options.searchLinkTargets }));
  return list;
}

/** The document as the note's Markdown. */
export const getMarkdown = (editor: Editor): string => writeMarkdown(editor);
