import type { ReactNode } from 'react';
import { render } from '@testing-library/react';
import { App as KitApp } from 'antd';
import { createMemoryRouter, RouterProvider } from 'react-router';

/**
 * Renders `ui` inside the kit's application container and a memory router at `path`; the
 * returned `location()` is the router's current path and query.
 */
export function renderWithRouter(ui: ReactNode, path = '/') {
  const router = createMemoryRouter([{ path: '*', element: <KitApp>{ui}</KitApp> }], { initialEntries: [path] });
  const view = render(<RouterProvider router={router} />);
  const location = () => router.state.location.pathname + router.state.location.search;
  return { ...view, router, location };
}
