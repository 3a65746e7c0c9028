import { theme, type ThemeConfig } from 'antd';
import { THEMES } from './themes';

// The UI kit's primary colour and corner radius for each theme key. A key outside the list gets
// no overrides: the kit's defaults apply.
const themeTokens = new Map(THEMES.map((t) => [t.key, { colorPrimary: t.primary, borderRadius: t.radius }]));

export function kitTheme(activeTheme: string, category: string): ThemeConfig {
  return {
    algorithm: category === 'dark' ? theme.darkAlgorithm : theme.defaultAlgorithm,
    token: { ...themeTokens.get(activeTheme) },
  };
}

/**
 * The page's font list: the kit's own, with the Chinese fonts named before the generic family,
 * so digits and Latin text never fall through to an emoji font that also has them.
 */
export const PAGE_FONTS =
  "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, 'Noto Sans', " +
  "'PingFang SC', 'Microsoft YaHei', 'Noto Sans CJK SC', 'Source Han Sans SC', sans-serif, " +
  "'Apple Color Emoji', 'Segoe UI Emoji', 'Segoe UI Symbol', 'Noto Color Emoji'";

/** The kit's theme of a key, with the page's fonts. */
export function pageTheme(activeTheme: string, category: string): ThemeConfig {
  const t = kitTheme(activeTheme, category);
  return { ...t, token: { fontFamily: PAGE_FONTS, ...t.token } };
}
