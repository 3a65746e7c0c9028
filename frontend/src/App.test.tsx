import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { theme } from 'antd';
import { createMemoryRouter, Outlet, RouterProvider } from 'react-router';
import { App } from './App';
import { RouteErrorView } from './components/RouteErrorView';
import { ErrorBoundary } from './components/ErrorBoundary';
import { kitTheme } from './theme/tokens';
import { useTransport } from './bridge';
import { useUiStore } from './stores/uiStore';
import { FakeShell } from './test/fakeShell';

// The routes load their pages lazily; loading them once up front keeps that cost out of the
// tests' own time.
beforeAll(async () => {
  await Promise.all([import('./pages/Dashboard'), import('./pages/Notes'), import('./pages/Search')]);
});

beforeEach(() => {
  useTransport(new FakeShell());
});

const attributes = () => [
  document.documentElement.getAttribute('data-theme'),
  document.documentElement.getAttribute('data-theme-category'),
];

describe('root', () => {
  it('marks the document with the active theme and follows changes', () => {
    render(<App />);
    expect(attributes()).toEqual(['light-glass', 'light']);
    act(() => {
      useUiStore.getState().setDarkTheme('dark-mocha');
      useUiStore.getState().setThemeCategory('dark');
    });
    expect(attributes()).toEqual(['dark-mocha', 'dark']);
    act(() => useUiStore.getState().setLightTheme('light-warm'));
    expect(attributes()).toEqual(['dark-mocha', 'dark']);
  });

  it.each([
    ['', 'DashboardPage'],
    ['#/', 'DashboardPage'],
    ['#/notes?folder=3', 'NotesPage'],
    ['#/search?q=x', 'SearchPage'],
    ['#/about', 'AboutPage'],
  ])('the address fragment %j shows %s inside the frame', async (hash, page) => {
    window.location.hash = hash;
    const { container } = render(<App />);
    // Built pages load their code on the first visit.
    const shown = await waitFor(() => {
      const el = container.querySelector('.ant-layout-content [data-page]');
      if (!el) throw new Error('no page yet');
      return el;
    });
    expect(shown.getAttribute('data-page')).toBe(page);
  });

  it('shows "页面不存在" inside the frame for a path no route matches, with a way home', async () => {
    window.location.hash = '#/nowhere';
    const { container } = render(<App />);
    expect(await screen.findByText('页面不存在')).toBeTruthy();
    expect(container.querySelector('.ant-layout-content')?.textContent).toContain('页面不存在');
    fireEvent.click(screen.getByRole('button', { name: '返回首页' }));
    await waitFor(() => expect(container.querySelector('[data-page]')?.getAttribute('data-page')).toBe('DashboardPage'));
  });
});

describe('route error view', () => {
  it('shows the error with "重试", which renders the page again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const page = { broken: true };
    function Page() {
      if (page.broken) throw new Error('页面渲染失败');
      return <p>页面内容</p>;
    }
    const router = createMemoryRouter([
      { path: '/', element: <div data-frame><Outlet /></div>, children: [{ errorElement: <RouteErrorView />, children: [{ index: true, element: <Page /> }] }] },
    ]);
    const { container } = render(<RouterProvider router={router} />);
    expect(await screen.findByText('页面渲染失败')).toBeTruthy();
    expect(container.querySelector('[data-frame]')?.textContent).toContain('页面出错了');
    page.broken = false;
    fireEvent.click(screen.getByRole('button', { name: /重\s*试/ }));
    expect(await screen.findByText('页面内容')).toBeTruthy();
  });
});

describe('kit theme', () => {
  it.each([
    ['light-glass', 'light', { colorPrimary: '#6366f1', borderRadius: 12 }],
    ['dark-mocha', 'dark', { colorPrimary: '#f5bd69', borderRadius: 10 }],
    ['sepia', 'light', {}],
    ['constructor', 'dark', {}],
    ['__proto__', 'light', {}],
  ])('%s in the %s category', (key, category, token) => {
    const t = kitTheme(key, category);
    expect(t.token).toEqual(token);
    expect(t.algorithm).toBe(category === 'dark' ? theme.darkAlgorithm : theme.defaultAlgorithm);
  });
});

describe('error boundary', () => {
  function Flaky({ failures }: { failures: { left: number } }) {
    if (failures.left > 0) {
      failures.left--;
      throw new Error('渲染失败');
    }
    return <p>内容</p>;
  }

  function Harness({ failures, thrown }: { failures: { left: number }; thrown?: unknown }) {
    const Thrower = () => {
      throw thrown;
    };
    return <ErrorBoundary>{thrown === undefined ? <Flaky failures={failures} /> : <Thrower />}</ErrorBoundary>;
  }

  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it('shows the panel with the message, and retry renders the children again', () => {
    // React renders a failing tree twice before giving up, so each failure costs two throws.
    const failures = { left: 4 };
    render(<Harness failures={failures} />);
    expect(screen.getByText('页面出错了')).toBeTruthy();
    expect(screen.getByText('渲染失败')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /重\s*试/ }));
    expect(screen.getByText('页面出错了')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /重\s*试/ }));
    expect(screen.getByText('内容')).toBeTruthy();
  });

  it.each([
    ['an error without a message', new Error('')],
    ['a thrown text', 'oops'],
  ])('reads 未知错误 for %s', (_, thrown) => {
    render(<Harness failures={{ left: 0 }} thrown={thrown} />);
    expect(screen.getByText('未知错误')).toBeTruthy();
  });
});
