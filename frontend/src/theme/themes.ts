// The four visual themes, two per category. The style sheet keys on "data-theme" (the key) and
// "data-theme-category"; the UI kit takes the primary colour and radius from here.

export type ThemeCategory = 'light' | 'dark';

export interface ThemeInfo {
  key: string;
  label: string;
  category: ThemeCategory;
  description: string;
  /** The theme menu shows the first three. */
  swatches: [string, string, string, string];
  primary: string;
  radius: number;
}

export const THEMES: readonly ThemeInfo[] = [
  {
    key: 'light-glass',
    label: '柔光毛玻璃',
    category: 'light',
    description: '紫蓝渐变底 + 毛玻璃卡片',
    swatches: ['#ede9fe', '#6366f1', '#ec4899', '#1e1b4b'],
    primary: '#6366f1',
    radius: 12,
  },
  {
    key: 'light-warm',
    label: '暖木书房',
    category: 'light',
    description: '奶油底色 + 棕橙暖色调',
    swatches: ['#faf8f5', '#c2713a', '#6b8e5e', '#e6a849'],
    primary: '#c2713a',
    radius: 8,
  },
  {
    key: 'dark-starry',
    label: '星空沉浸',
    category: 'dark',
    description: '深空黑 + 紫青渐变 + 粒子',
    swatches: ['#0a0a12', '#a78bfa', '#67e8f9', '#f472b6'],
    primary: '#a78bfa',
    radius: 14,
  },
  {
    key: 'dark-mocha',
    label: '摩卡棕夜',
    category: 'dark',
    description: '深紫棕 + 琥珀金 + 彩色标签',
    swatches: ['#1e1e2e', '#f5bd69', '#cba6f7', '#94e2d5'],
    primary: '#f5bd69',
    radius: 10,
  },
];

export function themesOf(category: ThemeCategory): ThemeInfo[] {
  return THEMES.filter((t) => t.category === category);
}

/** A theme whose key starts with "light" is a light one; any other choice is dark. */
export function categoryOfChoice(key: string): ThemeCategory {
  return key.startsWith('light') ? 'light' : 'dark';
}
