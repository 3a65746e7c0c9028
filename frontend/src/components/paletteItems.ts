// The command palette's fixed page list and its matching rule.

export interface PalettePage {
  path: string;
  label: string;
}

/** "#shortcuts" is no route: it opens the shortcut sheet. */
export const SHORTCUTS_PATH = '#shortcuts';

export const PALETTE_PAGES: PalettePage[] = [
  { path: '/', label: '首页' },
  { path: '/notes', label: '笔记列表' },
  { path: '/search', label: '搜索' },
  { path: '/daily', label: '每日笔记' },
  { path: '/tags', label: '标签' },
  { path: '/graph', label: '知识图谱' },
  { path: '/ai', label: 'AI 助手' },
  { path: '/trash', label: '回收站' },
  { path: '/settings', label: '设置' },
  { path: '/about', label: '关于' },
  { path: SHORTCUTS_PATH, label: '快捷键 (F1)' },
];

/** Pages whose label or path contains the trimmed, lower-cased query; all of them for none. */
export function matchPages(query: string, pages: PalettePage[] = PALETTE_PAGES): PalettePage[] {
  const q = query.trim().toLowerCase();
  if (!q) return pages;
  return pages.filter((p) => p.label.toLowerCase().includes(q) || p.path.toLowerCase().includes(q));
}

/** The highlight after an arrow key, wrapping at both ends; unchanged with no items. */
export function moveHighlight(at: number, count: number, step: 1 | -1): number {
  if (count === 0) return at;
  return (((at + step) % count) + count) % count;
}
