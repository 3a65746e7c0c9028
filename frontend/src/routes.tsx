import { lazy, type ComponentType } from 'react';
import { createHashRouter, type RouteObject } from 'react-router';
import { NotFoundView } from './components/NotFoundView';
import { RouteErrorView } from './components/RouteErrorView';
import { AppLayout } from './layouts/AppLayout';

/**
 * A page whose code loads when its route is first shown, so the first page does not carry the
 * editor, the graph or the AI code. The frame's Suspense shows a skeleton meanwhile.
 *   { path: 'tags', element: lazyPage(() => import('./pages/Tags'), 'TagsPage') },
 */
export function lazyPage<M extends Record<string, unknown>>(load: () => Promise<M>, name: keyof M & string) {
  const Page = lazy(async () => ({ default: (await load())[name] as ComponentType }));
  return <Page />;
}

// One layout route; child paths are relative to "/". The pages sit in a pathless route whose
// error view shows inside the frame, and an address that matches no page shows "页面不存在"
// there too, so the frame with its way home never goes away.
export const routes: RouteObject[] = [
  {
    path: '/',
    element: <AppLayout />,
    errorElement: <RouteErrorView />,
    children: [
      {
        errorElement: <RouteErrorView />,
        children: [
          { index: true, element: lazyPage(() => import('./pages/Dashboard'), 'DashboardPage') },
          { path: 'notes', element: lazyPage(() => import('./pages/Notes'), 'NotesPage') },
          { path: 'notes/:id', element: lazyPage(() => import('./pages/NoteEditor'), 'NoteEditorPage') },
          { path: 'search', element: lazyPage(() => import('./pages/Search'), 'SearchPage') },
          { path: 'tags', element: lazyPage(() => import('./pages/Tags'), 'TagsPage') },
          { path: 'trash', element: lazyPage(() => import('./pages/Trash'), 'TrashPage') },
          { path: 'daily', element: lazyPage(() => import('./pages/Daily'), 'DailyPage') },
          { path: 'graph', element: lazyPage(() => import('./pages/Graph'), 'GraphPage') },
          { path: 'ai', element: lazyPage(() => import('./pages/AiChat'), 'AiChatPage') },
          { path: 'tasks', element: lazyPage(() => import('./pages/Tasks'), 'TasksPage') },
          { path: 'settings', element: lazyPage(() => import('./pages/Settings'), 'SettingsPage') },
          { path: 'about', element: lazyPage(() => import('./pages/About'), 'AboutPage') },
          { path: '*', element: <NotFoundView /> },
        ],
      },
    ],
  },
];

/** The page keeps its location in the address fragment (#/notes/12). */
export const createAppRouter = () => createHashRouter(routes);
