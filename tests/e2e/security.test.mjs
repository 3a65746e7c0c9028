// Serve mode as an attacker and a second launch meet it, in a real browser: a later launch on the
// same data directory, the frames the page may show, files that carry script, and frames of the
// command socket that cannot be read.

import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage, runServe, startServe, tempDir } from './harness.mjs';

const fixtures = resolve(import.meta.dirname, '../fixtures');

describe('serve mode against a second launch and hostile content', () => {
  let dataDir;
  let runtimeDir;
  let server;
  let browser;
  let page;

  before(async () => {
    dataDir = tempDir('data');
    runtimeDir = tempDir('run');
    server = await startServe(dataDir, { runtimeDir });
    browser = await launchBrowser();
    ({ page } = await openPage(browser.context, server.url));
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    for (const dir of [dataDir, runtimeDir]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('hands a second launch to the running instance, which answers with a fresh one-time address', async () => {
    // Resolves once the back end has the listener, so the second launch cannot come before it.
    await page.evaluate(async () => {
      let done;
      window.__opened = new Promise((resolve) => (done = resolve));
      await window.__lorewellPage.bridge.listen('open-md-file', (e) => done(e.payload));
    });
    const opened = page.evaluate(() => window.__opened);
    const note = join(dataDir, 'Plan.md');
    const second = await runServe(dataDir, runtimeDir, [note]);
    assert.equal(second.code, 0, second.stdout + second.stderr);
    const printed = second.stdout.trim();
    const origin = new URL(server.url).origin;
    assert.match(printed, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/);
    assert.equal(new URL(printed).origin, origin, 'no second server');
    assert.notEqual(printed, server.url);
    assert.equal(await opened, note);

    // The fresh address logs a new browser in, once.
    const other = await launchBrowser();
    try {
      await openPage(other.context, printed);
      const again = await other.context.request.get(printed, { maxRedirects: 0 });
      assert.equal(again.status(), 403);
    } finally {
      await other.close();
    }
  });

  it('shows a PDF in a frame, refuses other frames and runs no script of a served file', async () => {
    const pdf = join(dataDir, 'pdfs', '7.pdf');
    mkdirSync(join(dataDir, 'pdfs'), { recursive: true });
    // Its document script, open action and page action each call app.alert when shown as it is.
    copyFileSync(join(fixtures, 'pdf', 'scripted.pdf'), pdf);
    const dialogs = [];
    const onDialog = (d) => {
      dialogs.push(d.message());
      d.dismiss().catch(() => {});
    };
    page.on('dialog', onDialog);
    const images = join(dataDir, 'lw_assets', 'images', '7');
    mkdirSync(images, { recursive: true });
    const svg = join(images, 'evil.svg');
    writeFileSync(
      svg,
      '<svg xmlns="http://www.w3.org/2000/svg" onload="parent.postMessage(\'svg onload\', \'*\')">' +
        '<script>parent.postMessage("svg script", "*")</script><rect width="10" height="10"/></svg>',
    );

    const seen = await page.evaluate(
      async ([pdf, svg]) => {
        const { bridge } = window.__lorewellPage;
        const messages = [];
        const violations = [];
        window.addEventListener('message', (e) => messages.push(String(e.data)));
        document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
        const frame = (src) =>
          new Promise((done) => {
            const f = document.createElement('iframe');
            f.onload = () => done();
            f.src = src;
            document.body.appendChild(f);
            setTimeout(done, 3000);
          });
        await frame(bridge.assetUrl(pdf));
        await frame(bridge.assetUrl(svg));
        await frame('/index.html');
        await new Promise((r) => setTimeout(r, 1500));
        return { messages, violations };
      },
      [pdf, svg],
    );
    assert.deepEqual(seen.messages, []);
    assert.equal(seen.violations.length, 1, JSON.stringify(seen.violations));
    assert.match(seen.violations[0], /^frame-src .*\/index\.html$/);
    // The browser's PDF viewer runs inside the PDF's frame.
    const pdfFrame = page.frames().find((f) => f.url().endsWith(encodeURIComponent(pdf)));
    assert.ok(pdfFrame, page.frames().map((f) => f.url()).join('\n'));
    assert.ok(
      page.frames().some((f) => f.parentFrame() === pdfFrame && f.url().startsWith('chrome-extension://')),
      page.frames().map((f) => f.url()).join('\n'),
    );
    // The viewer runs a document's scripts as it opens it: time for them to show, had they come.
    await page.waitForTimeout(3000);
    page.off('dialog', onDialog);
    assert.deepEqual(dialogs, []);
  });

  it('keeps the secret out of the address and lets no page of another port frame the app', async () => {
    assert.equal(new URL(page.url()).hash, '', 'the fragment left the address');
    assert.match(await page.evaluate(() => sessionStorage.getItem('lw-secret')), /^[0-9a-f]{64}$/);
    // A page on another port of 127.0.0.1 is the same site: the browser sends it the cookie.
    const app = new URL(server.url).origin;
    const hostile = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<!doctype html><iframe id="f" src="${app}/"></iframe><iframe id="a" src="${app}/asset/x"></iframe>`);
    });
    await new Promise((done) => hostile.listen(0, '127.0.0.1', done));
    const other = await browser.context.newPage();
    try {
      await other.goto(`http://127.0.0.1:${hostile.address().port}/`);
      await other.waitForTimeout(2000);
      const framed = other.frames().filter((f) => f !== other.mainFrame());
      assert.equal(framed.length, 2);
      for (const f of framed) {
        const loaded = await f.evaluate(() => ({ app: window.__lorewellPage !== undefined, text: document.body?.innerText ?? '' })).catch(() => null);
        assert.ok(!loaded?.app, f.url());
      }
      assert.ok(framed.every((f) => !f.url().startsWith(app)), framed.map((f) => f.url()).join('\n'));
    } finally {
      await other.close();
      await new Promise((done) => hostile.close(done));
    }
  });

  it("leaves the secret out of the browser's history and session files", async () => {
    const second = await runServe(dataDir, runtimeDir, []);
    assert.equal(second.code, 0, second.stdout + second.stderr);
    const own = await launchBrowser();
    let secret;
    try {
      const { page: tab } = await openPage(own.context, second.stdout.trim());
      secret = await tab.evaluate(() => sessionStorage.getItem('lw-secret'));
      assert.match(secret, /^[0-9a-f]{64}$/);
      // Closing the browser writes its history and session files out.
      await own.context.close();
      const kept = readdirSync(own.profile, { recursive: true })
        .map(String)
        .filter((f) => /(^|\/)(History|Current Session|Current Tabs|Last Session|Last Tabs|Sessions\/.*)$/.test(f))
        .filter((f) => statSync(join(own.profile, f)).isFile());
      assert.ok(kept.some((f) => f.endsWith('History')), kept.join('\n'));
      for (const f of kept) assert.ok(!readFileSync(join(own.profile, f)).includes(secret), `the secret is in ${f}`);
    } finally {
      rmSync(own.profile, { recursive: true, force: true });
    }
  });

  it('answers frames of the command socket it cannot read, and goes on', async () => {
    const replies = await page.evaluate(async () => {
      const socket = new WebSocket(`ws://${location.host}/ipc`, ['lorewell', `lw-secret.${sessionStorage.getItem('lw-secret')}`]);
      const got = new Map();
      socket.onmessage = (e) => {
        const m = JSON.parse(e.data);
        if (m.kind === 'reply') got.set(m.id, m);
      };
      await new Promise((r) => (socket.onopen = r));
      socket.send('{"kind":"hello"}');
      socket.send('{"kind":"invoke","id":1,"cmd":"greet","args":{"name":"\\ud800"}}');
      socket.send(`{"kind":"invoke","id":2,"cmd":"greet","args":{"name":${'['.repeat(9000)}${']'.repeat(9000)}}}`);
      socket.send('['.repeat(10_000_000));
      socket.send('{"kind":"invoke","id":3,"cmd":"greet","args":{"name":"after"}}');
      for (let i = 0; i < 200 && got.size < 3; i++) await new Promise((r) => setTimeout(r, 50));
      socket.close();
      return [1, 2, 3].map((id) => got.get(id) ?? null);
    });
    assert.equal(replies[0]?.ok, false);
    assert.match(replies[0].value, /^invalid invoke message: /);
    assert.equal(replies[1]?.ok, false);
    assert.match(replies[1].value, /nesting deeper than 256 levels/);
    assert.deepEqual(replies[2], { kind: 'reply', id: 3, ok: true, value: 'Hello, after! 这是来自后端的问候!' });
  });
});
