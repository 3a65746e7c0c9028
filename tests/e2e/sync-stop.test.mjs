// A pull from a WebDAV server that trickles its answer does not hold the program: SIGTERM ends
// serve mode while the download is still under way.

import assert from 'node:assert/strict';
import http from 'node:http';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, openPage, startServe, tempDir } from './harness.mjs';

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe('a pull from a trickling server', () => {
  let dataDir;
  let trickle;
  let serve;
  let browser;
  let requests = 0;

  before(async () => {
    dataDir = tempDir('sync-stop');
    // A megabyte at ten bytes a second.
    trickle = http.createServer((req, res) => {
      requests++;
      res.writeHead(200, { 'Content-Length': String(1 << 20), 'Content-Type': 'application/zip' });
      const timer = setInterval(() => res.write('x'), 100);
      res.on('close', () => clearInterval(timer));
    });
    await new Promise((done) => trickle.listen(0, '127.0.0.1', done));
    serve = await startServe(dataDir);
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await serve?.stop();
    trickle?.closeAllConnections();
    await new Promise((done) => trickle?.close(done));
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  it('ends on SIGTERM while the download runs', async () => {
    const { page } = await openPage(browser.context, serve.url);
    const config = { url: `http://127.0.0.1:${trickle.address().port}/dav`, username: 'u', password: 'p' };
    void page
      .evaluate((c) => window.__lorewellPage.commands.syncWebdavPull('overwrite', c).catch(() => null), config)
      .catch(() => null);
    while (requests === 0) await sleep(50);
    process.kill(serve.pid, 'SIGTERM');
    // Without a stop the download would last more than a day; the harness kills at its own end.
    for (let waited = 0; alive(serve.pid) && waited < 60000; waited += 100) await sleep(100);
    assert.equal(alive(serve.pid), false);
  });
});
