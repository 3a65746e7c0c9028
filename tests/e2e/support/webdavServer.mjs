// A real WebDAV server for the browser tests: lighttpd with mod_webdav on 127.0.0.1 through
// tests/support/webdav-server.sh (the same one the back-end tests use), over a private document
// root, with Basic authentication when credentials are given.

import { spawn } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { tempDir } from '../harness.mjs';

const SCRIPT = resolve(import.meta.dirname, '../../support/webdav-server.sh');

/**
 * Starts the server and resolves with its base URL ("http://127.0.0.1:PORT/"), its document root,
 * `folder(name)` that makes a folder under the root and returns its URL, and `close()`.
 */
export function startWebDavServer({ username, password } = {}) {
  const root = tempDir('webdav');
  const args = [SCRIPT, root, ...(username ? [username, password] : [])];
  const child = spawn('bash', args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((done) => child.once('exit', done));
  let output = '';

  const close = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited;
    }
    rmSync(root, { recursive: true, force: true });
  };

  return new Promise((resolveStart, rejectStart) => {
    const timer = setTimeout(async () => {
      await close();
      rejectStart(new Error(`webdav-server.sh printed no address\n${output}`));
    }, 20000);
    child.stderr.setEncoding('utf8').on('data', (chunk) => (output += chunk));
    child.stdout.setEncoding('utf8').on('data', (chunk) => {
      output += chunk;
      const m = output.match(/^(http:\/\/127\.0\.0\.1:\d+\/)\n/);
      if (!m) return;
      clearTimeout(timer);
      const docroot = join(root, 'docroot');
      resolveStart({
        url: m[1],
        docroot,
        folder(name) {
          mkdirSync(join(docroot, name), { recursive: true });
          return `${m[1]}${name}`;
        },
        close,
      });
    });
    child.once('error', async (e) => {
      clearTimeout(timer);
      await close();
      rejectStart(e);
    });
  });
}
