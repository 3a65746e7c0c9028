import { memo, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { Button, Dropdown, Tree, theme, type MenuProps, type TreeDataNode, type TreeProps } from 'antd';
import { ChevronDown, ChevronRight, FileText, Folder as FolderIcon, FolderPlus, Pen, Plus, Trash2 } from 'lucide-react';
import { useNavigate } from 'react-router';
import { createFolder, deleteFolder, moveFolder, renameFolder, reorderFolders } from '../api/commands';
import type { Folder } from '../api/types';
import { confirmAction } from './confirmAction';
import { useFolderTree } from '../stores/folderStore';
import { allKeys, deepestLevel, folderPath, guardTree, indentFor, indexTree, planDrop, rowsWidth, type DropPosition } from './folderTree';
import { NamingInput } from './NamingInput';
import { showError } from '../feedback';

const PLACEHOLDER = '__new_under_';
const isPlaceholder = (key: React.Key) => String(key).startsWith(PLACEHOLDER);
/** Two clicks on one folder within this many milliseconds start renaming it. */
const RENAME_CLICK_MS = 300;
/** One row of the tree; the list draws only the rows in view. */
const ROW_HEIGHT = 28;
/** The narrowest a folder's title gets: deeper rows scroll sideways rather than lose it. */
const TITLE_MIN_WIDTH = 80;
/** A row beside its indent and title: switcher, the title box's padding, icon and gap. */
const ROW_FIXED = 24 + 8 + 14 + 6;
/** The open section's least height: its header and five rows. */
const FOLDER_MIN_HEIGHT = 30 + 5 * ROW_HEIGHT;

interface ContextMenuAt {
  key: string;
  name: string;
  x: number;
  y: number;
  stamp: number;
}

const showFailure = (e: unknown): void => void showError(e);

/** The box's inner size, following the sidebar as the window changes. */
function useBoxSize() {
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  // Before paint, so the tree's first drawing already has its height; an unchanged size draws nothing again.
  useLayoutEffect(() => {
    if (!box) return;
    // Read here, not in the updater: React may run that later, mid-render, forcing a layout.
    const measure = () => {
      const width = box.clientWidth;
      const height = box.clientHeight;
      setSize((s) => (s.width === width && s.height === height ? s : { width, height }));
    };
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(box);
    return () => watch.disconnect();
  }, [box]);
  return { ref: setBox, ...size };
}

/**
 * How wide `name` is drawn in `font`, measured off screen; without a canvas (a test's document),
 * as wide as the narrowest title, so a deep row keeps its room.
 */
function useTitleWidth(font: string): (name: string) => number {
  return useMemo(() => {
    const widths = new Map<string, number>();
    const context = typeof OffscreenCanvas === 'undefined' ? null : new OffscreenCanvas(1, 1).getContext('2d');
    if (context) context.font = font;
    return (name: string) => {
      let width = widths.get(name);
      if (width === undefined) {
        width = context ? context.measureText(name).width : TITLE_MIN_WIDTH;
        widths.set(name, width);
      }
      return width;
    };
  }, [font]);
}

type Navigate = ReturnType<typeof useNavigate>;

/**
 * The sidebar's folder section: a header that opens and closes it, and the tree in which folders
 * are created, renamed, deleted, nested and ordered. Clicking a folder lists its notes.
 */
export function FolderTree() {
  // The router's context changes with every page; its navigate function does not. Only this
  // wrapper follows the pages, so moving between them does not draw the tree again.
  const navigate = useNavigate();
  return <FolderTreeBody navigate={navigate} />;
}

const FolderTreeBody = memo(function FolderTreeBody({ navigate }: { navigate: Navigate }) {
  const { token } = theme.useToken();
  // Read again after every change to the folders, from here or from anywhere else.
  const loaded = useFolderTree();
  const tree = useMemo(() => guardTree(loaded ?? []), [loaded]);
  const [open, setOpen] = useState(true);
  const [expanded, setExpanded] = useState<string[]>(() => allKeys(tree));
  // The tree opens fully whenever it is loaded while nothing is expanded; set in the same render,
  // so a large tree is not drawn twice.
  const [seen, setSeen] = useState(tree);
  if (seen !== tree) {
    setSeen(tree);
    if (expanded.length === 0 && tree.length > 0) setExpanded(allKeys(tree));
  }
  const [newTop, setNewTop] = useState(false);
  const [newUnder, setNewUnder] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [menu, setMenu] = useState<ContextMenuAt | null>(null);
  const lastClick = useRef<{ key: string; time: number } | null>(null);
  const index = useMemo(() => indexTree(tree), [tree]);
  const depth = useMemo(() => deepestLevel(tree), [tree]);
  const indent = indentFor(depth);
  const area = useBoxSize();
  const titleWidth = useTitleWidth(`${token.fontSize}px ${token.fontFamily}`);
  const expandedSet = useMemo(() => new Set(expanded), [expanded]);
  // Until the box is measured every row would count as too deep.
  const width = useMemo(
    () =>
      area.width > 0
        ? rowsWidth(tree, expandedSet, { indent, fixed: ROW_FIXED, minTitle: TITLE_MIN_WIDTH, available: area.width }, titleWidth)
        : 0,
    [tree, expandedSet, indent, area.width, titleWidth],
  );

  const expand = (key: string) => setExpanded((keys) => (keys.includes(key) ? keys : [...keys, key]));
  const startSubfolder = (key: string) => {
    expand(key);
    setNewUnder(key);
  };
  const startRename = (key: string) => setRenaming(key);

  const commitTop = async (text: string) => {
    const name = text.trim();
    if (!name) return setNewTop(false);
    try {
      await createFolder(name);
    } catch (e) {
      return showFailure(e);
    }
    setNewTop(false);
  };

  const commitUnder = async (parentKey: string, text: string) => {
    const name = text.trim();
    if (!name) return setNewUnder(null);
    try {
      await createFolder(name, Number(parentKey));
    } catch (e) {
      return showFailure(e);
    }
    setNewUnder(null);
    expand(parentKey);
  };

  const commitRename = async (key: string, text: string) => {
    const name = text.trim();
    const current = index.get(Number(key))?.folder.name;
    if (!name || name === current) return setRenaming(null);
    try {
      await renameFolder(Number(key), name);
    } catch (e) {
      return showFailure(e);
    }
    setRenaming(null);
  };

  const askDelete = (key: string, name: string) =>
    confirmAction({
      title: `删除文件夹"${name}"`,
      content: '若文件夹下含有子文件夹或笔记，将拒绝删除。请先清空内容。',
      okText: '删除',
      cancelText: '取消',
      action: async () => {
        await deleteFolder(Number(key));
        setSelected((s) => (s === key ? null : s));
      },
      onError: showFailure,
    });

  const onClickNode = (key: string) => {
    if (isPlaceholder(key) || key === renaming) return;
    const now = Date.now();
    const last = lastClick.current;
    if (last && last.key === key && now - last.time < RENAME_CLICK_MS) {
      lastClick.current = null;
      startRename(key);
      return;
    }
    lastClick.current = { key, time: now };
    setSelected(key);
    navigate(`/notes?folder=${key}`);
  };

  const onAreaKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'F2' || selected === null || renaming !== null) return;
    if (!index.has(Number(selected))) return;
    e.preventDefault();
    startRename(selected);
  };

  const onDrop: TreeProps['onDrop'] = async (info) => {
    const dragKey = String(info.dragNode.key);
    const targetKey = String(info.node.key);
    if (isPlaceholder(dragKey) || isPlaceholder(targetKey)) return;
    let position: DropPosition = 'onto';
    if (info.dropToGap) {
      const targetAt = Number(String(info.node.pos).split('-').pop());
      position = info.dropPosition - targetAt < 0 ? 'above' : 'below';
    }
    const plan = planDrop(tree, Number(dragKey), Number(targetKey), position);
    if (!plan) return;
    try {
      if (plan.move) await moveFolder(plan.move.id, plan.move.newParentId);
      await reorderFolders(plan.order);
    } catch (e) {
      return showFailure(e);
    }
  };

  const treeData = useMemo(() => {
    const toNodes = (list: Folder[]): TreeDataNode[] =>
      list.map((f) => {
        const key = String(f.id);
        const children = toNodes(f.children ?? []);
        if (newUnder === key) children.push({ key: PLACEHOLDER + key, title: '', isLeaf: true, selectable: false });
        return { key, title: f.name, children, isLeaf: children.length === 0 };
      });
    return toNodes(tree);
  }, [tree, newUnder]);

  const titleRender = (node: TreeDataNode) => {
    const key = String(node.key);
    if (isPlaceholder(key))
      return (
        <NamingInput
          width={160}
          placeholder="文件夹名称"
          onCommit={(text) => commitUnder(key.slice(PLACEHOLDER.length), text)}
          onCancel={() => setNewUnder(null)}
        />
      );
    const name = String(node.title ?? '');
    if (key === renaming)
      return (
        <NamingInput
          width={160}
          initial={name}
          selectAll
          onCommit={(text) => commitRename(key, text)}
          onCancel={() => setRenaming(null)}
        />
      );
    return (
      <span className="flex min-w-0 items-center" style={{ gap: 6 }} data-folder-id={key}>
        <FolderIcon size={14} style={{ flexShrink: 0, color: token.colorTextSecondary }} />
        <span
          className="min-w-0 flex-1 overflow-hidden text-ellipsis whitespace-nowrap"
          style={{ minWidth: Math.min(TITLE_MIN_WIDTH, Math.ceil(titleWidth(name))) }}
          title={folderPath(index, Number(key)) ?? name}
        >
          {name}
        </span>
      </span>
    );
  };

  const menuProps: MenuProps | null = menu && {
    items: [
      { key: 'sub', icon: <Plus size={14} />, label: '新建子文件夹' },
      { key: 'note', icon: <FileText size={14} />, label: '在此新建笔记' },
      { type: 'divider' },
      { key: 'rename', icon: <Pen size={14} />, label: '重命名' },
      { type: 'divider' },
      { key: 'delete', icon: <Trash2 size={14} />, label: '删除', danger: true },
    ],
    onClick: ({ key }) => {
      const at = menu;
      setMenu(null);
      if (key === 'sub') startSubfolder(at.key);
      else if (key === 'note') navigate(`/notes?folder=${at.key}&new=1`);
      else if (key === 'rename') startRename(at.key);
      else if (key === 'delete') askDelete(at.key, at.name);
    },
  };

  const onHeaderButton = (e: MouseEvent) => {
    e.stopPropagation();
    setOpen(true);
    setNewTop(true);
  };

  return (
    // Open, the section keeps room for a few rows however small the window; the sidebar scrolls
    // to reach it and the tree scrolls within it.
    <div className="flex flex-1 flex-col" style={{ minHeight: open ? FOLDER_MIN_HEIGHT : 0 }} data-folder-section="">
      <div
        className="flex items-center justify-between"
        style={{ fontSize: 12, color: token.colorTextSecondary, padding: '6px 16px', userSelect: 'none', cursor: 'pointer' }}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="flex items-center" style={{ gap: 4 }}>
          {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          文件夹
        </span>
        <Button
          type="text"
          size="small"
          aria-label="新建文件夹"
          style={{ width: 24, height: 24, padding: 0 }}
          icon={<FolderPlus size={14} />}
          onClick={onHeaderButton}
        />
      </div>
      {open ? (
        <div
          tabIndex={0}
          className="flex min-h-0 flex-1 flex-col overflow-hidden outline-none"
          style={{ padding: '0 8px' }}
          onKeyDown={onAreaKeyDown}
          data-folder-area=""
        >
          {newTop ? (
            <div style={{ marginBottom: 4 }}>
              <NamingInput placeholder="文件夹名称" onCommit={commitTop} onCancel={() => setNewTop(false)} />
            </div>
          ) : null}
          {/* Mounted with the section, so its size is known when the folders arrive. */}
          <div ref={area.ref} className="min-h-0 flex-1" data-folder-scroller="">
            {tree.length > 0 ? (
              <Tree
                className="sidebar-folder-tree"
                style={{ background: 'transparent', ['--folder-indent' as string]: `${indent}px` }}
                height={Math.max(area.height, ROW_HEIGHT)}
                itemHeight={ROW_HEIGHT}
                scrollWidth={width}
                blockNode
                treeData={treeData}
                titleRender={titleRender}
                expandedKeys={expanded}
                onExpand={(keys) => setExpanded(keys.map(String))}
                selectedKeys={selected ? [selected] : []}
                onClick={(_, node) => onClickNode(String(node.key))}
                onRightClick={({ event, node }) => {
                  if (isPlaceholder(node.key)) return;
                  event.preventDefault();
                  setMenu({
                    key: String(node.key),
                    name: String(node.title ?? ''),
                    x: event.clientX,
                    y: event.clientY,
                    stamp: Date.now(),
                  });
                }}
                draggable={{ icon: false, nodeDraggable: (node) => !isPlaceholder(node.key) && String(node.key) !== renaming }}
                allowDrop={({ dropNode }) => !isPlaceholder(dropNode.key)}
                onDrop={onDrop}
              />
            ) : newTop || loaded === null ? null : (
              <div className="text-center" style={{ fontSize: 12, color: token.colorTextQuaternary, padding: '12px 0' }}>
                暂无文件夹
                <br />
                <a style={{ fontSize: 11 }} onClick={() => setNewTop(true)}>
                  + 新建文件夹
                </a>
              </div>
            )}
          </div>
        </div>
      ) : null}
      {menu && menuProps ? (
        <Dropdown key={menu.stamp} open menu={menuProps} onOpenChange={(o) => !o && setMenu(null)} trigger={['contextMenu']}>
          <div style={{ position: 'fixed', left: menu.x, top: menu.y, width: 1, height: 1 }} />
        </Dropdown>
      ) : null}
    </div>
  );
});
