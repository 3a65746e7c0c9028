// Renders one page inside a memory router and records where it navigates.

import type { ReactElement } from 'react';
import { configure, render } from '@testing-library/react';
import { App as KitApp, ConfigProvider } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import { MemoryRouter, Route, Routes, useLocation, type Location } from 'react-router';
import type { Note } from '../api/types';
import { useTransport } from '../bridge';
import { FakeShell } from './fakeShell';
import { noteRecord } from './records';

// Pages draw the kit's heavier parts (tables, pop-overs); give them time on a busy machine.
configure({ asyncUtilTimeout: 10000 });

// jsdom has no ResizeObserver; the kit's pop-overs and the virtual list only need it to exist.
if (!('ResizeObserver' in globalThis)) {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

export interface PageHarness {
  shell: FakeShell;
  /** The router's current location, kept up to date. */
  location: { current: Location | null };
}

/** Mounts `page` at `route` on a fresh fake shell (or the one given), inside the kit's Chinese locale. */
export function renderPage(page: ReactElement, { route = '/', shell = new FakeShell() } = {}) {
  useTransport(shell);
  const location: PageHarness['location'] = { current: null };
  function Probe() {
    location.current = useLocation();
    return null;
  }
  // The kit's locale and application container, as the root gives them to every page.
  const utils = render(
    <ConfigProvider locale={zhCN}>
      <KitApp>
        <MemoryRouter initialEntries={[route]}>
          <Routes>
            <Route
              path="*"
              element={
                <>
                  {page}
                  <Probe />
                </>
              }
            />
          </Routes>
        </MemoryRouter>
      </KitApp>
    </ConfigProvider>,
  );
  return { ...utils, shell, location };
}

/** The path and query the page is at. */
export const at = (h: PageHarness) => `${h.location.current?.pathname}${h.location.current?.search}`;

/** A note record with defaults, for tables of cases. */
export function note(id: number, fields: Partial<Note> = {}): Note {
  const at = '2024-05-01 10:00:00';
  return noteRecord({ id, title: `note ${id}`, created_at: at, updated_at: at, ...fields });
}
