import { lazy, type ComponentType } from 'react';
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

/**
 * A page whose code loads when its route is first shown, so the first page does not carry the
 * editor, the graph or the AI code. The frame's Suspense shows a skeleton meanwhile.
 *   { path: 'tags', element: lazyPage(() => import('./pages/Tags'), 'TagsPage') },
 */
export function lazyPage<M extends Record<string, unknown>>(load: () => Promise<M>, name: keyof M & string) {
  const Page = lazy(async () => ({ default: (await load())[name] as ComponentType }));
  return <Page />;
}

// One layout route; child paths are relative to "/". No catch-all and no error elements: the
// router's own display shows a path that matches nothing and an error inside a route.
export const routes: RouteObject[] = [
  {
    path: '/',
    element: <AppLayout />,
    children: [
      { index: true, element: pending('DashboardPage') },
      { path: 'notes', element: pending('NotesPage') },
      { path: 'notes/:id', element: pending('NoteEditorPage') },
      { path: 'search', element: pending('SearchPage') },
      { path: 'tags', element: pending('TagsPage') },
      { path: 'trash', element: pending('TrashPage') },
      { path: 'daily', element: pending('DailyPage') },
      { path: 'graph', element: pending('GraphPage') },
      { path: 'ai', element: pending('AiChatPage') },
      { path: 'tasks', element: pending('TasksPage') },
      { path: 'settings', element: pending('SettingsPage') },
      { path: 'about', element: pending('AboutPage') },
    ],
  },
];

/** The page keeps its location in the address fragment (#/notes/12). */
export const createAppRouter = () => createHashRouter(routes);
