import { lazy, Suspense, type ComponentType } from 'react';
import { Skeleton } from 'antd';
import { createHashRouter, type RouteObject } from 'react-router';
import { AppLayout } from './layouts/AppLayout';
import { EmptyState } from './components/EmptyState';

/** Stands in for a page that is not part of the page yet. */
function PendingPage({ name }: { name: string }) {
  return (
    <div data-page={name} className="flex h-full items-center justify-center">
      <EmptyState />
    </div>
  );
}

const pending = (name: string) => <PendingPage name={name} />;

/** A page whose code loads on its first visit; a skeleton stands in meanwhile. */
function lazyPage(load: () => Promise<{ default: ComponentType }>) {
  const Page = lazy(load);
  return (
    <Suspense fallback={<Skeleton active className="mx-auto max-w-4xl" />}>
      <Page />
    </Suspense>
  );
}

// One layout route; child paths are relative to "/". No catch-all and no error elements: the
// router's own display shows a path that matches nothing and an error inside a route.
export const routes: RouteObject[] = [
  {
    path: '/',
    element: <AppLayout />,
    children: [
      { index: true, element: lazyPage(() => import('./pages/Dashboard')) },
      { path: 'notes', element: lazyPage(() => import('./pages/Notes')) },
      { path: 'notes/:id', element: pending('NoteEditorPage') },
      { path: 'search', element: lazyPage(() => import('./pages/Search')) },
      { path: 'tags', element: lazyPage(() => import('./pages/Tags')) },
      { path: 'trash', element: lazyPage(() => import('./pages/Trash')) },
      { path: 'daily', element: pending('DailyPage') },
      { path: 'graph', element: lazyPage(() => import('./pages/Graph')) },
      { path: 'ai', element: pending('AiChatPage') },
      { path: 'tasks', element: pending('TasksPage') },
      { path: 'settings', element: pending('SettingsPage') },
      { path: 'about', element: pending('AboutPage') },
    ],
  },
];

/** The page keeps its location in the address fragment (#/notes/12). */
export const createAppRouter = () => createHashRouter(routes);
