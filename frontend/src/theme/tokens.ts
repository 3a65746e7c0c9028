import { theme, type ThemeConfig } from 'antd';

// The UI kit's primary colour and corner radius for each theme key. A key outside the table
// gets no overrides: the kit's defaults apply.
const themeTokens: Record<string, { colorPrimary: string; borderRadius: number }> = {
  'light-glass': { colorPrimary: '#6366f1', borderRadius: 12 },
  'light-warm': { colorPrimary: '#c2713a', borderRadius: 8 },
  'dark-starry': { colorPrimary: '#a78bfa', borderRadius: 14 },
  'dark-mocha': { colorPrimary: '#f5bd69', borderRadius: 10 },
};

export function kitTheme(activeTheme: string, category: string): ThemeConfig {
  return {
    algorithm: category === 'dark' ? theme.darkAlgorithm : theme.defaultAlgorithm,
    token: Object.hasOwn(themeTokens, activeTheme) ? themeTokens[activeTheme] : {},
  };
}
