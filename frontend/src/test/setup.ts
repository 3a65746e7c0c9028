import { afterAll, afterEach } from 'vitest';
import { resetDrafts } from '../stores/draftStore';
import { cleanup, configure } from '@testing-library/react';
import { message } from 'antd';

// A busy two-core machine may take many times as long as a quiet one; waiting for the page's
// answers only gives up on something that never comes. No test sets a shorter wait of its own.
configure({ asyncUtilTimeout: 300000 });

// jsdom has no layout queries; the UI kit asks for them.
if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}

// Nor size observers; a few kit components watch their own size.
if (!('ResizeObserver' in window)) {
  class NoResizeObserver {
    observe() {}
    unobserve() {}
    disconnect() {}
  }
  (window as unknown as { ResizeObserver: unknown }).ResizeObserver = NoResizeObserver;
}

// jsdom cannot compute pseudo-element styles; the kit asks for them only to measure scrollbars.
const computed = window.getComputedStyle.bind(window);
window.getComputedStyle = (elt: Element, pseudo?: string | null) => computed(elt, pseudo ? undefined : pseudo);

// The kit's toasts live in a root of their own that cleanup does not unmount; removing them and
// letting their last render run while the document still exists keeps it from running after the
// test file's document is gone.
afterEach(async () => {
  cleanup();
  message.destroy();
  // Drafts are module state: one test's typing must not come back in the next.
  resetDrafts();
  await new Promise((done) => setTimeout(done, 20));
});

// Timers the kit started late in a file (motion, toasts closing) end before its document goes.
afterAll(async () => {
  message.destroy();
  await new Promise((done) => setTimeout(done, 300));
});
