// The least a WebSocket server can do: answer every text frame with the same text, uncompressed;
// a frame "size:N" is answered with a JSON text of N bytes made once beforehand. The benchmark
// times the browser against it: the floor under any command's round trip, and under a large reply.

import { createHash } from 'node:crypto';
import { createServer } from 'node:http';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function frame(payload) {
  const n = payload.length;
  let head;
  if (n < 126) head = Buffer.from([0x81, n]);
  else if (n < 65536) head = Buffer.from([0x81, 126, n >> 8, n & 255]);
  else {
    head = Buffer.alloc(10);
    head[0] = 0x81;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  return Buffer.concat([head, payload]);
}

// A JSON array of short records, `bytes` long: text the page parses as it would a reply.
function jsonOfSize(bytes) {
  const record = '{"id":123456,"title":"笔记标题 note title","is_daily":false,"is_pinned":false,"tag_count":3,"link_count":2}';
  const one = Buffer.byteLength(record) + 1;
  const count = Math.max(1, Math.floor((bytes - 2) / one));
  return Buffer.from(`[${Array(count).fill(record).join(',')}]`);
}

// Reads whole client frames (always masked) off `buffer`; returns what is left over.
function readFrames(buffer, onText) {
  while (buffer.length >= 2) {
    let length = buffer[1] & 127;
    let at = 2;
    if (length === 126) {
      if (buffer.length < 4) break;
      length = buffer.readUInt16BE(2);
      at = 4;
    } else if (length === 127) {
      throw new Error('echo frames stay under 64 KB');
    }
    if (buffer.length < at + 4 + length) break;
    const mask = buffer.subarray(at, at + 4);
    const payload = Buffer.from(buffer.subarray(at + 4, at + 4 + length));
    for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
    if ((buffer[0] & 15) === 1) onText(payload);
    buffer = buffer.subarray(at + 4 + length);
  }
  return buffer;
}

/** Starts the echo server on 127.0.0.1; resolves with its http:// address and a stop function. */
export async function startEchoSocket() {
  const server = createServer((_, res) => res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>echo</title>'));
  // Upgraded sockets are no longer the server's: it would wait for them on close.
  const sockets = new Set();
  server.on('upgrade', (req, socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    const accept = createHash('sha1').update(req.headers['sec-websocket-key'] + GUID).digest('base64');
    socket.setNoDelay(true);
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    let pending = Buffer.alloc(0);
    const made = new Map();
    const answer = (text) => {
      const size = /^size:(\d+)$/.exec(text.toString());
      if (!size) return socket.write(frame(text));
      if (!made.has(size[1])) made.set(size[1], frame(jsonOfSize(Number(size[1]))));
      socket.write(made.get(size[1]));
    };
    socket.on('data', (chunk) => {
      pending = readFrames(Buffer.concat([pending, chunk]), answer);
    });
    socket.on('error', () => socket.destroy());
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    stop: () => {
      for (const socket of sockets) socket.destroy();
      server.closeAllConnections();
      return new Promise((done) => server.close(done));
    },
  };
}
