// Debian's Chromium driven over its DevTools pipe with nothing but the page and script domains
// on, for the benchmark. A driver that keeps the network domain on (as Playwright does, for its
// request events) has every WebSocket frame copied to it: for a reply of many megabytes that
// copy, not the page, is most of the time measured.

import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { CHROMIUM, CHROMIUM_FLAGS, tempDir } from './harness.mjs';

export async function launchPipeBrowser() {
  const profile = tempDir('bench-profile');
  const child = spawn(CHROMIUM, [...CHROMIUM_FLAGS, `--user-data-dir=${profile}`, '--remote-debugging-pipe', 'about:blank'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
  });
  child.stderr.resume();
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  let nextId = 1;
  const waiting = new Map();
  const listeners = new Set();
  let buffered = '';
  fromBrowser.setEncoding('utf8').on('data', (chunk) => {
    buffered += chunk;
    for (let end = buffered.indexOf('\0'); end >= 0; end = buffered.indexOf('\0')) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (message.id !== undefined) {
        const w = waiting.get(message.id);
        waiting.delete(message.id);
        if (message.error) w.reject(new Error(`${w.method}: ${message.error.message}`));
        else w.resolve(message.result);
      } else {
        for (const listener of listeners) listener(message);
      }
    }
  });
  const exited = new Promise((done) => child.once('exit', done));

  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject, method });
      toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    });

  /** A new tab, with `initScript` run before any script of each document it loads. */
  async function newPage(initScript) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const call = (method, params) => send(method, params, sessionId);
    await call('Page.enable');
    if (initScript) await call('Page.addScriptToEvaluateOnNewDocument', { source: `(${initScript})()` });
    return {
      call,
      /** Calls `fn(arg)` in the page and resolves with its (awaited) value. */
      async evaluate(fn, arg) {
        const { result, exceptionDetails } = await call('Runtime.evaluate', {
          expression: `(${fn})(${JSON.stringify(arg)})`,
          awaitPromise: true,
          returnByValue: true,
        });
        if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
        return result.value;
      },
      /** Resolves with the value of `fn()` once it is truthy. */
      async waitFor(fn, timeoutMs = 60000) {
        const until = Date.now() + timeoutMs;
        for (;;) {
          const value = await this.evaluate(`() => (${fn})()`).catch(() => undefined);
          if (value) return value;
          if (Date.now() > until) throw new Error(`timed out waiting for ${fn}`);
          await new Promise((done) => setTimeout(done, 5));
        }
      },
      /** Listens to events of this tab. */
      on(handler) {
        const listener = (m) => m.sessionId === sessionId && handler(m);
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      close: () => send('Target.closeTarget', { targetId }),
    };
  }

  async function close() {
    await send('Browser.close').catch(() => {});
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    await exited;
    clearTimeout(timer);
    rmSync(profile, { recursive: true, force: true });
  }

  return { newPage, close, pid: child.pid };
}

/** A tab with `init` run first in each document, at `viewport`, on `url` once the page has started. */
export async function openTab(browser, url, init, viewport) {
  const page = await browser.newPage(init);
  await page.call('Emulation.setDeviceMetricsOverride', { ...viewport, deviceScaleFactor: 1, mobile: false });
  await page.call('Page.navigate', { url });
  await page.waitFor(() => window.__lorewellPage !== undefined && !!document.querySelector('[data-page]'));
  return page;
}

/** A left click in the middle of the element at `selector`, scrolled into view first. Resolves with null. */
export async function click(page, selector) {
  const at = await page.evaluate((selector) => {
    const el = document.querySelector(selector);
    if (!el) return null;
    el.scrollIntoView({ block: 'center', inline: 'center' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector);
  if (!at) throw new Error(`nothing to click at ${selector}`);
  for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased'])
    await page.call('Input.dispatchMouseEvent', { type, ...at, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
  return null;
}

/** Enter pressed and let go. Resolves with null. */
export async function pressEnter(page) {
  const key = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 };
  await page.call('Input.dispatchKeyEvent', { type: 'keyDown', ...key, text: '\r' });
  await page.call('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
  return null;
}
