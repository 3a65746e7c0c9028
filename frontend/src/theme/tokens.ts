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
