import { useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { App as KitApp, ConfigProvider, type ThemeConfig } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import { RouterProvider } from 'react-router';
import { ConnectionBanner } from './components/ConnectionBanner';
import { ErrorBoundary } from './components/ErrorBoundary';
import { FileChooser } from './components/FileChooser';
import { TaskReminderDialog } from './components/TaskReminderDialog';
import { UnsavedGuard } from './components/unsavedWork';
import { createAppRouter } from './routes';
import { activeThemeOf, useUiStore } from './stores/uiStore';
import { pageTheme } from './theme/tokens';

/** Labels read as written: the kit would put a space between two Chinese characters ("保 存"). */
const BUTTON = { autoInsertSpace: false } as const;

/** Writes the theme into the document element, where the style sheet's theme blocks select. */
function useThemeAttributes(activeTheme: string, category: string) {
  // Before paint, so the first frame never shows another theme's colours.
  useLayoutEffect(() => {
    const root = document.documentElement;
    root.setAttribute('data-theme', activeTheme);
    root.setAttribute('data-theme-category', category);
  }, [activeTheme, category]);
}

/**
 * The kit's global message and dialog functions render outside the tree; this gives them the
 * current theme and locale, so a notice in a dark theme is dark too.
 */
function useGlobalKitTheme(theme: ThemeConfig) {
  useLayoutEffect(() => {
    ConfigProvider.config({
      holderRender: (children: ReactNode) => (
        <ConfigProvider locale={zhCN} theme={theme} button={BUTTON}>
          {children}
        </ConfigProvider>
      ),
    });
  }, [theme]);
}

export function App() {
  const lightTheme = useUiStore((s) => s.lightTheme);
  const darkTheme = useUiStore((s) => s.darkTheme);
  const themeCategory = useUiStore((s) => s.themeCategory);
  const activeTheme = activeThemeOf({ lightTheme, darkTheme, themeCategory });
  const theme = useMemo(() => pageTheme(activeTheme, themeCategory), [activeTheme, themeCategory]);
  const [router] = useState(createAppRouter);
  useThemeAttributes(activeTheme, themeCategory);
  useGlobalKitTheme(theme);

  return (
    <ConfigProvider locale={zhCN} theme={theme} button={BUTTON}>
      <KitApp style={{ height: '100%' }}>
        <ErrorBoundary>
          <RouterProvider router={router} />
          <TaskReminderDialog />
          <UnsavedGuard navigate={(to) => void router.navigate(to)} />
          <FileChooser />
          <ConnectionBanner />
        </ErrorBoundary>
      </KitApp>
    </ConfigProvider>
  );
}
