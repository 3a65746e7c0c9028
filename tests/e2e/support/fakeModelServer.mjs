// A scripted stand-in for a model service, for browser tests of the chat and the writing
// assistant: an HTTP server on 127.0.0.1 (ephemeral port) that answers each request with the next
// queued response — an Ollama NDJSON stream, an OpenAI-compatible SSE stream, an error status, or
// silence — written piece by piece with a pause before each, and that records what it was sent.
// Streams can end normally, break off mid-way (`ending: 'cut'`) or stay open (`ending: 'hang'`),
// and can wait before a piece (`holdBefore`) until the test calls `release()`, so that what a test
// looks at mid-answer is there however slow the machine.
//
//   const model = await startFakeModelServer();
//   model.respond(openai.stream(['你', '好'], { delayMs: 100 }));
//   // point a model row at model.url (provider "openai", or "ollama" with ollama.stream)
//   await model.close();
//
// How each kind of service frames its answer comes from tests/support/model-wire.json, which the
// C++ tests' scripted service reads too; this file keeps only the transport and the scripting.

import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { call } from '../harness.mjs';

const wire = JSON.parse(readFileSync(new URL('../../support/model-wire.json', import.meta.url), 'utf8'));

/** One frame of a kind around a payload: its JSON, or a string as it is. */
const frame = (kind, payload) =>
  kind.frame.before + (typeof payload === 'string' ? payload : JSON.stringify(payload)) + kind.frame.after;

/** The frame of one piece of the answer: the kind's piece payload with `text` at its JSON pointer. */
function piece(kind, text) {
  const payload = structuredClone(kind.piece);
  const keys = kind.text
    .split('/')
    .slice(1)
    .map((k) => k.replaceAll('~1', '/').replaceAll('~0', '~'));
  const parent = keys.slice(0, -1).reduce((node, k) => node[k], payload);
  parent[keys.at(-1)] = text;
  return frame(kind, payload);
}

/** The helpers of one kind of service: a piece, the closing frame, a whole stream. */
function kindOf(name) {
  const kind = wire.kinds[name];
  const end = frame(kind, kind.end);
  return {
    piece: (text) => piece(kind, text),
    end,
    /** A piece per content, then the closing frame unless `done` is false. */
    stream(contents, { done = true, delayMs = 0, ending = 'complete', holdBefore } = {}) {
      const pieces = contents.map((c) => piece(kind, c));
      if (done) pieces.push(end);
      return { contentType: kind.contentType, pieces, delayMs, ending, holdBefore };
    },
  };
}

/**
 * @typedef {object} FakeResponse
 * @property {number} [status] HTTP status (200)
 * @property {string} [contentType]
 * @property {(string|Buffer)[]} [pieces] body pieces, one write each
 * @property {number} [delayMs] pause before every piece
 * @property {'complete'|'cut'|'hang'} [ending]
 * @property {number} [holdBefore] index of the piece that waits for `release()`
 * @property {boolean} [silent] read the request and never answer
 */

/** Starts the server; resolves once it listens. */
export async function startFakeModelServer() {
  const queue = [];
  const requests = [];
  const waiters = [];
  // Checks run again whenever a request arrives, a piece of an answer goes out or a connection closes.
  const watchers = new Set();
  const changed = () => {
    for (const w of [...watchers]) w();
  };
  const sockets = new Set();
  const timers = new Set();
  const gate = () => {
    const g = { opened: false };
    g.promise = new Promise((done) => (g.open = () => ((g.opened = true), done())));
    return g;
  };
  let released = gate();

  const sleep = (ms) =>
    new Promise((done) => {
      if (!ms) return done();
      const t = setTimeout(() => {
        timers.delete(t);
        done();
      }, ms);
      timers.add(t);
    });

  let last = errorResponse(wire.unscripted.status, JSON.stringify(wire.unscripted.body));
  const next = () => {
    if (queue.length > 0) last = queue.shift();
    return last;
  };

  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const headers = {};
      for (let i = 0; i < req.rawHeaders.length; i += 2) headers[req.rawHeaders[i].toLowerCase()] = req.rawHeaders[i + 1];
      const record = { method: req.method, url: req.url, headers, rawHeaders: req.rawHeaders, body: Buffer.concat(chunks).toString('utf8') };
      // Not enumerable, so that a record compares as before: how far its answer got.
      Object.defineProperties(record, {
        piecesWritten: { value: 0, writable: true },
        closed: { value: false, writable: true },
      });
      requests.push(record);
      const closed = new Promise((done) =>
        res.on('close', () => {
          record.closed = true;
          changed();
          done();
        }),
      );
      for (const w of waiters.splice(0)) w();
      changed();
      const r = next();
      if (r.silent) return;
      const fixed = r.fixedLength === true;
      const body = (r.pieces ?? []).map((p) => (Buffer.isBuffer(p) ? p : Buffer.from(p, 'utf8')));
      const head = { 'Content-Type': r.contentType ?? 'application/x-ndjson', Connection: 'close' };
      if (fixed) head['Content-Length'] = String(body.reduce((n, b) => n + b.length, 0));
      res.writeHead(r.status ?? 200, head);
      res.flushHeaders();
      for (const [i, piece] of body.entries()) {
        if (i === r.holdBefore) await Promise.race([released.promise, closed]);
        await sleep(r.delayMs ?? 0);
        if (res.destroyed) return;
        const failed = await new Promise((done) => res.write(piece, (e) => done(e)));
        if (!failed) record.piecesWritten++;
        changed();
      }
      const ending = r.ending ?? 'complete';
      if (ending === 'cut') res.socket?.destroy();
      else if (ending === 'complete') res.end();
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', done);
  });
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}`,
    port,
    /** Queues a response; once the queue is used up, the last one answers every later request. */
    respond(response) {
      if (released.opened) released = gate();
      queue.push(response);
    },
    /** Lets held answers go on, also one that has not reached its hold yet; the next respond() arms it again. */
    release() {
      released.open();
    },
    /** What was sent so far: {method, url, headers (lower-case names), rawHeaders, body}. */
    requests,
    /** Resolves once `count` requests have arrived. */
    waitForRequests(count, timeoutMs = 60000) {
      return new Promise((done, fail) => {
        const t = setTimeout(() => fail(new Error(`fake model server: ${requests.length} of ${count} requests`)), timeoutMs);
        const check = () => {
          if (requests.length < count) return waiters.push(check);
          clearTimeout(t);
          done();
        };
        check();
      });
    },
    /**
     * Resolves once `check()` holds; it is asked again whenever a request arrives, a piece goes
     * out or a connection closes. Each record also tells `piecesWritten` (answer pieces written
     * so far) and `closed` (its connection has ended, by either side).
     */
    waitUntil(check, what = 'a condition', timeoutMs = 60000) {
      return new Promise((done, fail) => {
        const watcher = () => {
          if (!check()) return;
          watchers.delete(watcher);
          clearTimeout(t);
          done();
        };
        const t = setTimeout(() => {
          watchers.delete(watcher);
          fail(new Error(`fake model server: no ${what} within ${timeoutMs} ms`));
        }, timeoutMs);
        watchers.add(watcher);
        watcher();
      });
    },
    /** Ends every connection, hung ones included, and stops listening. */
    async close() {
      for (const t of timers) clearTimeout(t);
      for (const s of sockets) s.destroy();
      await new Promise((done) => server.close(() => done()));
    },
  };
}

const ollamaKind = kindOf('ollama');
/** Ollama's newline-delimited JSON chat stream. */
export const ollama = {
  line: ollamaKind.piece,
  doneLine: () => ollamaKind.end,
  /** A line per content, then the closing line unless `done` is false. */
  stream: ollamaKind.stream,
};

const openaiKind = kindOf('openai');
/** The OpenAI-compatible chat-completions event stream. */
export const openai = {
  event: openaiKind.piece,
  DONE: openaiKind.end,
  /** An event per content, then "data: [DONE]" unless `done` is false. */
  stream: openaiKind.stream,
};

/** Registers the fake service's OpenAI-compatible model through the page and makes it the default. */
export async function useFakeModel(page, server) {
  const m = await call(page, 'createAiModel', {
    name: '本地模型',
    provider: 'openai',
    api_url: `${server.url}/v1`,
    api_key: 'sk-e2e',
    model_id: 'fake-1',
  });
  await call(page, 'setDefaultAiModel', m.id);
  return m;
}

/** An error status with a fixed-length body, in the services' error content type unless another is given. */
export function errorResponse(status, body, contentType = wire.error.contentType) {
  return { status, contentType, pieces: [body], fixedLength: true };
}

/** Reads the request and never answers. */
export const silentResponse = () => ({ silent: true });
