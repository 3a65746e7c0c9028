// The rich-text editor for a note's body. The host gives the body as Markdown and gets the
// whole body back as Markdown after every change; it passes that back as `content`.

import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Editor } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { AllSelection, EditorState } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { EditorContent, useEditor, useEditorState } from '@tiptap/react';
import { theme } from 'antd';
import { searchLinkTargets } from '../api/commands';
import type { Id } from '../api/types';
import {
  forgetUnasked,
  lossesOnSave,
  rememberUnasked,
  unaskedLosses,
  type DroppedKind,
  type Loss,
  type NoteKey,
} from './markdown/lossCheck';
import { handleCaretKeys } from './caretKeys';
import { EditorToolbar } from './EditorToolbar';
import { createEditorExtensions, DEFAULT_PLACEHOLDER, getMarkdown } from './extensions';
import { addImageFiles, imageFiles } from './images';
import { readMarkdown } from './markdown/read';
import { warmUp } from './markdown/write';
import { hideSelectionFromReact } from './pmInternals';
import { documentCounts, readingTime } from './textCounts';
import { WriteAssistPanel } from './WriteAssistPanel';
import './editor.css';

export interface NoteEditorProps {
  /** The body as Markdown. */
  content: string;
  /** Receives the whole body as Markdown after every change made in the editor. */
  onChange: (markdown: string) => void;
  placeholder?: string;
  /** The saved note the body belongs to; without it images cannot be added. */
  noteId?: Id | null;
  /** Receives the title of a wiki link the user Ctrl-clicked (Cmd-click). */
  onWikiLinkClick?: (title: string) => void;
  /**
   * Which document is shown (defaults to `noteId`). When it changes the editor starts afresh
   * with `content`: the undo history of the previous document is gone, even when both bodies
   * are the same text.
   */
  docKey?: string | number | null;
  /**
   * After each load of `content`: the kinds of content that a save would drop because the
   * editor cannot hold them (empty when nothing is lost).
   */
  onDroppedContent?: (kinds: DroppedKind[]) => void;
  /** Filled with the check a save runs first (see LossCheck). */
  lossCheck?: { current: LossCheck | null };
}

export interface LossCheck {
  /**
   * What the Markdown now reported would not hold, block by block: of what the editor shows,
   * and of what an earlier document written as that Markdown held (empty when nothing is lost).
   */
  losses(): Loss[];
  /** The host saves in spite of them: what earlier documents lost is not asked about again. */
  accepted(): void;
}

/** The document as Markdown, written once per document state. */
function useMarkdownOf() {
  const [markdownOf] = useState(() => {
    let cache: { doc: PmNode | null; markdown: string } = { doc: null, markdown: '' };
    return (editor: Editor): string => {
      if (cache.doc !== editor.state.doc) cache = { doc: editor.state.doc, markdown: getMarkdown(editor) };
      return cache.markdown;
    };
  });
  return markdownOf;
}

/**
 * Replaces the document with `markdown` as a new editor state: nothing of the previous
 * document stays reachable by undo, and no change is reported. Blocks left alone are saved as
 * the text they were read from.
 */
function loadDocument(editor: Editor, markdown: string): void {
  const doc = readMarkdown(editor, markdown);
  editor.view.updateState(EditorState.create({ doc, plugins: editor.state.plugins }));
  // A transaction that changes nothing lets everything that watches the editor see the new state.
  editor.view.dispatch(editor.state.tr.setMeta('addToHistory', false));
}

function isLinkClick(view: EditorView, event: MouseEvent): boolean {
  const target = event.target instanceof Element ? event.target : null;
  const link = target?.closest('a');
  return !!link && view.dom.contains(link);
}

export function NoteEditor(props: NoteEditorProps) {
  const { content, noteId } = props;
  const docKey = props.docKey !== undefined ? props.docKey : noteId;
  const latest = useRef(props);
  latest.current = props;
  const markdownOf = useMarkdownOf();
  /** Counts the loads, so that late answers for an earlier document are dropped. */
  const generation = useRef(0);
  const editorRef = useRef<Editor | null>(null);
  /** What the document now shown lost before it was loaded, with the note and the Markdown it was loaded from. */
  const inherited = useRef<{ note: NoteKey; content: string; losses: Loss[] }>({ note: null, content: '', losses: [] });
  const lossesNow = useCallback((ed: Editor): Loss[] => [...inherited.current.losses, ...lossesOnSave(ed)], []);
  /** Before the document shown is left: what a save of its Markdown would lose, remembered with that text. */
  const leave = useCallback(
    (ed: Editor) => {
      if (!ed.isDestroyed) rememberUnasked(inherited.current.note, markdownOf(ed), lossesNow(ed));
    },
    [markdownOf, lossesNow],
  );
  const load = (ed: Editor, markdown: string) => {
    // The note's own identity where there is one: the key also counts reloads of the same note.
    const note = latest.current.noteId ?? docKey;
    inherited.current = { note, content: markdown, losses: unaskedLosses(note, markdown) };
    loadDocument(ed, markdown);
  };

  const [options] = useState(() => ({
    extensions: createEditorExtensions({
      getPlaceholder: () => latest.current.placeholder ?? DEFAULT_PLACEHOLDER,
      getOnWikiLinkClick: () => latest.current.onWikiLinkClick,
      searchLinkTargets: (keyword: string) => searchLinkTargets(keyword, 8),
    }),
    // The content is loaded right after creation, block by block (see loadDocument).
    content: '',
    immediatelyRender: true,
    shouldRerenderOnTransaction: false,
    editorProps: {
      handleKeyDown: handleCaretKeys,
      handlePaste(_view: EditorView, event: ClipboardEvent) {
        const files = imageFiles(event.clipboardData?.files);
        const editor = editorRef.current;
        if (!files.length || !editor) return false;
        event.preventDefault();
        const gen = generation.current;
        void addImageFiles(editor, latest.current.noteId, files, () => generation.current === gen);
        return true;
      },
      handleDrop(_view: EditorView, event: DragEvent, _slice: unknown, moved: boolean) {
        const files = imageFiles(event.dataTransfer?.files);
        const editor = editorRef.current;
        if (moved || !files.length || !editor) return false;
        event.preventDefault();
        const gen = generation.current;
        void addImageFiles(editor, latest.current.noteId, files, () => generation.current === gen);
        return true;
      },
      handleDOMEvents: {
        // Text typed over the whole note replaces it and the caret follows the text. Left to
        // the browser, a long note's replaced content puts the caret before what was typed.
        beforeinput(view: EditorView, event: InputEvent) {
          if (event.inputType !== 'insertText' || !event.data || !(view.state.selection instanceof AllSelection))
            return false;
          event.preventDefault();
          view.dispatch(view.state.tr.insertText(event.data).scrollIntoView());
          return true;
        },
        // Links in a note never navigate the window.
        click(view: EditorView, event: MouseEvent) {
          if (isLinkClick(view, event)) event.preventDefault();
          return false;
        },
        auxclick(view: EditorView, event: MouseEvent) {
          if (isLinkClick(view, event)) event.preventDefault();
          return false;
        },
      },
    },
    onUpdate({ editor }: { editor: Editor }) {
      latest.current.onChange(markdownOf(editor));
    },
  }));

  const editor = useEditor(options, []);
  editorRef.current = editor;
  // Gone before its content element: that element, still holding a live editor, would first
  // have the editor draw the whole note again without its node views (a long note's leaving
  // took seconds). Layout clean-ups run before the children's unmounting.
  useLayoutEffect(
    () => () => {
      if (!editor || editor.isDestroyed) return;
      leave(editor);
      editor.destroy();
    },
    [editor, leave],
  );
  useEffect(() => {
    if (editor) hideSelectionFromReact(editor.view.dom);
  }, [editor]);
  useEffect(() => {
    const check = props.lossCheck;
    if (!check) return;
    check.current = {
      losses: () => (editor && !editor.isDestroyed ? lossesNow(editor) : []),
      accepted: () => {
        forgetUnasked(inherited.current.note, inherited.current.content);
        inherited.current = { ...inherited.current, losses: [] };
      },
    };
    return () => {
      check.current = null;
    };
  }, [editor, props.lossCheck, lossesNow]);

  const stopWarmUp = useRef<() => void>(() => {});
  useEffect(() => () => stopWarmUp.current(), []);

  // After each load: the Markdown of the new document written ahead, and what a save would
  // drop of the content reported.
  const loaded = (ed: Editor) => {
    stopWarmUp.current();
    stopWarmUp.current = warmUp(ed);
    reportDropped(ed);
  };
  const reportDropped = (ed: Editor) => {
    if (!latest.current.onDroppedContent) return;
    const gen = generation.current;
    setTimeout(() => {
      if (ed.isDestroyed || generation.current !== gen) return;
      latest.current.onDroppedContent?.([...new Set(lossesNow(ed).flatMap((l) => l.kinds))]);
    }, 0);
  };

  const seen = useRef<{ editor: Editor | null; content: string; docKey: unknown }>({ editor: null, content, docKey });
  useEffect(() => {
    const prev = seen.current;
    seen.current = { editor, content, docKey };
    if (!editor) return;
    if (prev.editor !== editor) {
      // A new instance starts empty; its content is read now.
      generation.current++;
      load(editor, content);
      loaded(editor);
      return;
    }
    const keyChanged = prev.docKey !== docKey;
    if (!keyChanged && (prev.content === content || markdownOf(editor) === content)) return;
    generation.current++;
    leave(editor);
    load(editor, content);
    loaded(editor);
  });

  if (!editor) return null;
  return <EditorFrame editor={editor} noteId={noteId ?? undefined} />;
}

/**
 * Everything the editor draws. The host renders again on every change it is told of; this part
 * depends only on the editor and the note, so it is left alone then.
 */
const EditorFrame = memo(function EditorFrame({ editor, noteId }: { editor: Editor; noteId?: Id }) {
  return (
    <div className="rte-wrapper" style={{ position: 'relative' }}>
      <EditorToolbar editor={editor} noteId={noteId} />
      <EditorContent editor={editor} className="rte-content" />
      <StatusLine editor={editor} />
      <WriteAssistPanel editor={editor} />
    </div>
  );
});

function StatusLine({ editor }: { editor: Editor }) {
  const { token } = theme.useToken();
  const { words, chars } = useEditorState({ editor, selector: ({ editor: e }) => documentCounts(e.state.doc) });
  return (
    <div
      className="flex"
      style={{ gap: 16, fontSize: 12, color: token.colorTextTertiary, padding: '16px 12px 12px' }}
      data-testid="editor-status"
    >
      <span>{words} 字</span>
      <span>{chars} 字符</span>
      <span>{readingTime(words)} 阅读</span>
    </div>
  );
}
