import { Suspense, useCallback, useEffect, useState } from 'react';
import { Layout, Skeleton, message, theme } from 'antd';
import { Outlet, useMatches, useNavigate } from 'react-router';
import { takePendingOpenMdPath } from '../api/commands';
import { CommandPalette } from '../components/CommandPalette';
import { CreateNoteModal } from '../components/CreateNoteModal';
import { NoteTabBar } from '../components/NoteTabBar';
import { ShortcutSheet } from '../components/ShortcutSheet';
import { Sidebar } from '../components/Sidebar';
import { TitleBar } from '../components/TitleBar';
import { UpdateModal } from '../components/UpdateModal';
import { useBackEndEvent } from '../components/useBackEndEvent';
import { activeThemeOf, useUiStore } from '../stores/uiStore';
import { StarryBackground } from '../theme/StarryBackground';
import { openMarkdownNote } from './openMarkdownNote';
import { useGlobalShortcuts } from './useGlobalShortcuts';
import { useUpdateChecker } from './useUpdateChecker';
import { showError } from '../feedback';

/** What a page shows while its code loads: the outline of a document, not a spinner. */
export function PageSkeleton() {
  return (
    <div data-page-loading="" style={{ maxWidth: 720 }}>
      <Skeleton active title={{ width: '40%' }} paragraph={{ rows: 6 }} />
    </div>
  );
}

/**
 * The frame around every page: sider, header with the window's own title bar, the open-note
 * tabs and the content area, plus the app-wide shortcuts, back-end events, update checks and the
 * dialogs they open.
 */
export function AppLayout() {
  const navigate = useNavigate();
  const pageKey = useMatches().at(-1)?.id;
  const { token } = theme.useToken();
  const collapsed = useUiStore((s) => s.sidebarCollapsed);
  const focusMode = useUiStore((s) => s.focusMode);
  const createOpen = useUiStore((s) => s.createModalOpen);
  const closeCreateModal = useUiStore((s) => s.closeCreateModal);
  const createFolderId = useUiStore((s) => s.createModalFolderId);
  const starry = useUiStore((s) => activeThemeOf(s) === 'dark-starry');
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [sheetOpen, setSheetOpen] = useState(false);
  const updates = useUpdateChecker();

  const openMarkdown = useCallback(
    (path: string) =>
      openMarkdownNote(path, navigate).catch((e) => showError(e, `打开 ${path} 失败: `)),
    [navigate],
  );

  useEffect(() => {
    let live = true;
    takePendingOpenMdPath().then(
      (path) => {
        if (live && path) void openMarkdown(path);
      },
      () => {},
    );
    return () => {
      live = false;
    };
    // Once per page load: the back end forgets the path once it is taken.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  useBackEndEvent('open-md-file', (path) => {
    if (path) void openMarkdown(path);
  });
  useBackEndEvent('tray:new-note', () => useUiStore.getState().openCreateModal());
  useBackEndEvent('tray:open-daily', () => navigate('/daily'));
  useBackEndEvent('tray:open-search', () => setPaletteOpen(true));
  useBackEndEvent('tray:check-update', () => void updates.checkNow());
  useBackEndEvent('sync:manual-push-result', (result) => {
    if (result?.success) {
      const n = (result as { stats?: { notesCount?: unknown } }).stats?.notesCount;
      message.success(typeof n === 'number' ? `已同步 ${n} 条笔记到云端` : '同步成功');
    } else {
      const error = (result as { error?: unknown } | null)?.error;
      message.error(`同步失败：${typeof error === 'string' && error ? error : '未知错误'}`);
    }
  });
  useBackEndEvent('native:always-on-top-changed', (onTop) => {
    void useUiStore.getState().setAlwaysOnTop(onTop === true, { skipEmit: true });
  });

  useGlobalShortcuts({
    togglePalette: () => setPaletteOpen((o) => !o),
    toggleSheet: () => setSheetOpen((o) => !o),
    focusMode: () => useUiStore.getState().focusMode,
    setFocusMode: (on) => useUiStore.getState().setFocusMode(on),
    back: () => navigate(-1),
    forward: () => navigate(1),
    newNote: () => useUiStore.getState().openCreateModal(),
  });

  return (
    <Layout className="app-layout" style={{ height: '100vh', position: 'relative' }}>
      {starry ? <StarryBackground /> : null}
      {focusMode ? null : (
        <Layout.Sider
          width={220}
          collapsedWidth={60}
          collapsed={collapsed}
          trigger={null}
          style={{
            position: 'relative',
            zIndex: 1,
            background: token.colorBgContainer,
            borderRight: `1px solid ${token.colorBorderSecondary}`,
          }}
        >
          <Sidebar />
        </Layout.Sider>
      )}
      <Layout style={{ position: 'relative', zIndex: 1, background: 'transparent', minWidth: 0 }}>
        {focusMode ? null : (
          <Layout.Header
            style={{
              height: 48,
              lineHeight: '48px',
              padding: 0,
              display: 'flex',
              alignItems: 'center',
              background: token.colorBgContainer,
              borderBottom: `1px solid ${token.colorBorderSecondary}`,
            }}
          >
            <TitleBar update={updates.offered} onOpenUpdate={updates.openDialog} onOpenPalette={() => setPaletteOpen(true)} />
          </Layout.Header>
        )}
        {focusMode ? null : <NoteTabBar />}
        <Layout.Content style={{ padding: focusMode ? 0 : 24, overflow: 'auto' }}>
          {/* One boundary per route: a new boundary shows its skeleton at once, where a kept one
              would hold the previous page on screen while the next page's code loads. */}
          <Suspense key={pageKey} fallback={<PageSkeleton />}>
            <Outlet />
          </Suspense>
        </Layout.Content>
      </Layout>
      <CommandPalette
        open={paletteOpen}
        onClose={() => setPaletteOpen(false)}
        onOpenShortcuts={() => {
          setPaletteOpen(false);
          setSheetOpen(true);
        }}
      />
      <ShortcutSheet open={sheetOpen} onClose={() => setSheetOpen(false)} />
      <CreateNoteModal open={createOpen} folderId={createFolderId} onClose={closeCreateModal} />
      <UpdateModal open={updates.dialogOpen} onClose={updates.closeDialog} update={updates.offered} />
    </Layout>
  );
}
