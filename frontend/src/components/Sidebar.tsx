import { useEffect, type ReactNode } from 'react';
import { Badge, Button, Menu, theme } from 'antd';
import { Bot, Calendar, FileText, FolderOpen, GitBranch, House, Info, Plus, Search, SquareCheckBig, Tags, Trash2 } from 'lucide-react';
import { useLocation, useNavigate } from 'react-router';
import { openDialog, pickedPaths } from '../api/shell';
import { openMarkdownNote } from '../layouts/openMarkdownNote';
import { useLibraryVersion } from '../stores/libraryStore';
import { useUiStore } from '../stores/uiStore';
import { FolderTree } from './FolderTree';
import { showError } from '../feedback';

export const APP_NAME = '闻渊';

interface NavItem {
  path: string;
  label: string;
  icon: ReactNode;
}

export const NAV_ITEMS: NavItem[] = [
  { path: '/', label: '首页', icon: <House size={16} /> },
  { path: '/notes', label: '笔记', icon: <FileText size={16} /> },
  { path: '/search', label: '搜索', icon: <Search size={16} /> },
  { path: '/daily', label: '每日笔记', icon: <Calendar size={16} /> },
  { path: '/tags', label: '标签', icon: <Tags size={16} /> },
  { path: '/tasks', label: '待办', icon: <SquareCheckBig size={16} /> },
  { path: '/graph', label: '知识图谱', icon: <GitBranch size={16} /> },
  { path: '/ai', label: 'AI 问答', icon: <Bot size={16} /> },
  { path: '/about', label: '关于', icon: <Info size={16} /> },
];

/** The first item whose path is "/" for exactly "/", or a prefix of the current path. */
export function selectedNav(pathname: string): string | null {
  const hit = NAV_ITEMS.find((i) => (i.path === '/' ? pathname === '/' : pathname.startsWith(i.path)));
  return hit?.path ?? null;
}

/** Picks a Markdown file from disk and opens it as a note. */
async function openLocalMarkdown(navigate: (to: string) => void) {
  let picked: string | string[] | null;
  try {
    picked = await openDialog({ multiple: false, filters: [{ name: 'Markdown', extensions: ['md', 'markdown'] }] });
  } catch {
    return;
  }
  const [path] = pickedPaths(picked);
  if (!path) return;
  try {
    await openMarkdownNote(path, navigate);
  } catch (e) {
    showError(e, '打开失败: ');
  }
}

/** The content of the frame's sider: name, new-note buttons, page menu, folders and the trash. */
export function Sidebar() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const { token } = theme.useToken();
  const collapsed = useUiStore((s) => s.sidebarCollapsed);
  const urgent = useUiStore((s) => s.urgentTodoCount);
  const openCreateModal = useUiStore((s) => s.openCreateModal);

  const tasksVersion = useLibraryVersion('tasks', 'bulk');
  useEffect(() => {
    void useUiStore.getState().refreshTaskStats();
  }, [tasksVersion]);

  const selected = selectedNav(pathname);
  const line = <div style={{ height: 1, margin: '4px 16px', background: token.colorBorderSecondary, flexShrink: 0 }} />;
  const items = NAV_ITEMS.map((item) => ({
    key: item.path,
    icon: item.icon,
    label:
      item.path === '/tasks' ? (
        <span className="flex items-center justify-between" data-nav="/tasks">
          {item.label}
          <Badge count={urgent} overflowCount={99} size="small" style={{ marginRight: 4 }} />
        </span>
      ) : (
        item.label
      ),
  }));
  const nav = (
    <Menu
      mode="inline"
      inlineCollapsed={collapsed}
      selectedKeys={selected ? [selected] : []}
      items={items}
      onClick={({ key }) => navigate(key)}
      style={{ borderInlineEnd: 'none', flexShrink: 0 }}
    />
  );
  const brand = (
    <div
      className="flex shrink-0 items-center justify-center"
      style={{ height: 48, fontWeight: 700, fontSize: 16, borderBottom: `1px solid ${token.colorBorderSecondary}` }}
    >
      {collapsed ? [...APP_NAME][0] : APP_NAME}
    </div>
  );

  return (
    <div
      className="flex h-full flex-col"
      data-sidebar={collapsed ? 'collapsed' : 'expanded'}
      onContextMenu={collapsed ? undefined : (e) => e.preventDefault()}
    >
      {brand}
      {collapsed ? <div className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden">{nav}</div> : null}
      {/* Kept mounted while collapsed, so the tree's state survives. */}
      <div className={collapsed ? 'hidden' : 'flex min-h-0 flex-1 flex-col overflow-y-auto overflow-x-hidden'} data-sidebar-body="">
        <div className="flex shrink-0" style={{ padding: '10px 12px', gap: 6 }}>
          <Button type="primary" icon={<Plus size={16} />} title="新建笔记 (Ctrl+N)" className="flex-1" onClick={openCreateModal}>
            新建笔记
          </Button>
          <Button icon={<FolderOpen size={16} />} title="打开本机 .md 文件" onClick={() => openLocalMarkdown(navigate)} />
        </div>
        {collapsed ? null : nav}
        {line}
        <FolderTree />
        {line}
        <Menu
          mode="inline"
          selectedKeys={pathname === '/trash' ? ['/trash'] : []}
          items={[{ key: '/trash', icon: <Trash2 size={16} />, label: '回收站' }]}
          onClick={() => navigate('/trash')}
          style={{ borderInlineEnd: 'none', flexShrink: 0 }}
        />
      </div>
    </div>
  );
}
