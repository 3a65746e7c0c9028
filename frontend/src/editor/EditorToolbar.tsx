// The formatting buttons above a note editor. Every button acts on the document through the
// editor's commands; the link button opens a small dialog and the picture button adds images
// chosen on disk to a saved note.

import { Fragment, useRef, useState, type ReactNode } from 'react';
import type { Editor } from '@tiptap/core';
import { useEditorState } from '@tiptap/react';
import { Button, Divider, Tooltip, message } from 'antd';
import {
  Bold,
  Code,
  Columns3,
  Heading1,
  Heading2,
  Heading3,
  Highlighter,
  ImagePlus,
  Italic,
  Link,
  List,
  ListOrdered,
  ListTodo,
  Minus,
  Quote,
  Redo2,
  Rows3,
  SquareCode,
  Strikethrough,
  Table,
  TextAlignCenter,
  TextAlignEnd,
  TextAlignJustify,
  TextAlignStart,
  Trash2,
  Underline,
  Undo2,
  Unlink,
} from 'lucide-react';
import { openDialog, pickedPaths } from '../api/shell';
import type { Id } from '../api/types';
import { showError } from '../feedback';
import { addImagePaths, IMAGE_FILTER, SAVE_NOTE_FIRST } from './images';
import { LinkDialog } from './LinkDialog';

export interface EditorToolbarProps {
  editor: Editor;
  /** The saved note; without it pictures cannot be added. */
  noteId?: Id;
}

interface ToolbarButton {
  icon: ReactNode;
  tooltip: string;
  run(editor: Editor): void;
  /** Whether the button's format is active at the cursor. */
  active?(editor: Editor): boolean;
}

const I = { size: 15 };
const chain = (editor: Editor) => editor.chain().focus();
const align = (value: string): Pick<ToolbarButton, 'run' | 'active'> => ({
  run: (e) => chain(e).setTextAlign(value).run(),
  active: (e) => e.isActive({ textAlign: value }),
});

function buttonGroups(openLink: () => void, addPictures: () => void): ToolbarButton[][] {
  return [
    [
      { icon: <Undo2 {...I} />, tooltip: '撤销', run: (e) => chain(e).undo().run() },
      { icon: <Redo2 {...I} />, tooltip: '重做', run: (e) => chain(e).redo().run() },
    ],
    ([1, 2, 3] as const).map((level) => ({
      icon: [<Heading1 {...I} />, <Heading2 {...I} />, <Heading3 {...I} />][level - 1],
      tooltip: `标题 ${level}`,
      run: (e: Editor) => chain(e).toggleHeading({ level }).run(),
      active: (e: Editor) => e.isActive('heading', { level }),
    })),
    [
      { icon: <Bold {...I} />, tooltip: '粗体', run: (e) => chain(e).toggleBold().run(), active: (e) => e.isActive('bold') },
      { icon: <Italic {...I} />, tooltip: '斜体', run: (e) => chain(e).toggleItalic().run(), active: (e) => e.isActive('italic') },
      {
        icon: <Underline {...I} />,
        tooltip: '下划线',
        run: (e) => chain(e).toggleUnderline().run(),
        active: (e) => e.isActive('underline'),
      },
      {
        icon: <Strikethrough {...I} />,
        tooltip: '删除线',
        run: (e) => chain(e).toggleStrike().run(),
        active: (e) => e.isActive('strike'),
      },
      {
        icon: <Highlighter {...I} />,
        tooltip: '高亮',
        run: (e) => chain(e).toggleHighlight().run(),
        active: (e) => e.isActive('highlight'),
      },
      { icon: <Code {...I} />, tooltip: '行内代码', run: (e) => chain(e).toggleCode().run(), active: (e) => e.isActive('code') },
    ],
    [
      {
        icon: <List {...I} />,
        tooltip: '无序列表',
        run: (e) => chain(e).toggleBulletList().run(),
        active: (e) => e.isActive('bulletList'),
      },
      {
        icon: <ListOrdered {...I} />,
        tooltip: '有序列表',
        run: (e) => chain(e).toggleOrderedList().run(),
        active: (e) => e.isActive('orderedList'),
      },
      {
        icon: <ListTodo {...I} />,
        tooltip: '任务列表',
        run: (e) => chain(e).toggleTaskList().run(),
        active: (e) => e.isActive('taskList'),
      },
      {
        icon: <Quote {...I} />,
        tooltip: '引用',
        run: (e) => chain(e).toggleBlockquote().run(),
        active: (e) => e.isActive('blockquote'),
      },
      {
        icon: <SquareCode {...I} />,
        tooltip: '代码块',
        run: (e) => chain(e).toggleCodeBlock().run(),
        active: (e) => e.isActive('codeBlock'),
      },
    ],
    [
      { icon: <TextAlignStart {...I} />, tooltip: '左对齐', ...align('left') },
      { icon: <TextAlignCenter {...I} />, tooltip: '居中', ...align('center') },
      { icon: <TextAlignEnd {...I} />, tooltip: '右对齐', ...align('right') },
      { icon: <TextAlignJustify {...I} />, tooltip: '两端对齐', ...align('justify') },
    ],
    [
      {
        icon: <Table {...I} />,
        tooltip: '插入表格',
        run: (e) => chain(e).insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run(),
      },
      { icon: <Columns3 {...I} />, tooltip: '添加列', run: (e) => chain(e).addColumnAfter().run() },
      { icon: <Rows3 {...I} />, tooltip: '添加行', run: (e) => chain(e).addRowAfter().run() },
      { icon: <Trash2 {...I} />, tooltip: '删除表格', run: (e) => chain(e).deleteTable().run() },
    ],
    [
      { icon: <Link {...I} />, tooltip: '插入链接', run: openLink, active: (e) => e.isActive('link') },
      {
        icon: <Unlink {...I} />,
        tooltip: '移除链接',
        run: (e) => chain(e).extendMarkRange('link').unsetLink().run(),
      },
      { icon: <ImagePlus {...I} />, tooltip: '插入图片', run: addPictures },
      { icon: <Minus {...I} />, tooltip: '分割线', run: (e) => chain(e).setHorizontalRule().run() },
    ],
  ];
}

export function EditorToolbar({ editor, noteId }: EditorToolbarProps) {
  const [linkOpen, setLinkOpen] = useState(false);
  const [linkHref, setLinkHref] = useState('');
  const shownNote = useRef(noteId);
  shownNote.current = noteId;

  const openLink = () => {
    setLinkHref((editor.getAttributes('link').href as string | undefined) ?? '');
    setLinkOpen(true);
  };

  const addPictures = async () => {
    if (noteId === undefined) {
      message.warning(SAVE_NOTE_FIRST);
      return;
    }
    let paths: string[];
    try {
      paths = pickedPaths(await openDialog({ multiple: true, filters: [IMAGE_FILTER] }));
    } catch (e) {
      showError(e);
      return;
    }
    // Pictures stored for this note are not put into another one opened meanwhile.
    await addImagePaths(editor, noteId, paths, () => shownNote.current === noteId);
  };

  const groups = buttonGroups(openLink, () => void addPictures());
  // The active states are read again on every change of the editor's state.
  const active = useEditorState({
    editor,
    selector: ({ editor: e }) => groups.flat().map((b) => b.active?.(e) ?? false),
  });

  let index = 0;
  return (
    <div className="rte-toolbar" role="toolbar">
      {groups.map((group, g) => (
        <Fragment key={g}>
          {g > 0 && <Divider orientation="vertical" style={{ height: 20, margin: '0 2px' }} />}
          {group.map((button) => {
            const on = active[index++];
            return (
              <Tooltip key={button.tooltip} title={button.tooltip} mouseEnterDelay={0.5}>
                <Button
                  type="text"
                  size="small"
                  aria-label={button.tooltip}
                  aria-pressed={button.active ? on : undefined}
                  className={on ? 'toolbar-btn-active' : undefined}
                  style={{ width: 28, height: 28, padding: 0 }}
                  icon={button.icon}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => button.run(editor)}
                />
              </Tooltip>
            );
          })}
        </Fragment>
      ))}
      <LinkDialog
        open={linkOpen}
        href={linkHref}
        onHrefChange={setLinkHref}
        onClose={() => {
          setLinkOpen(false);
          setLinkHref('');
        }}
        onConfirm={(href) => {
          const link = chain(editor).extendMarkRange('link');
          if (href) link.setLink({ href }).run();
          else link.unsetLink().run();
        }}
      />
    </div>
  );
}
