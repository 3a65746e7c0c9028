import { describe, expect, it, vi } from 'vitest';
import { assetUrl, Channel, CLOSED_TEXT, emit, errorText, invoke, listen, useTransport } from './index';
import { detectTransport, HELLO, ipcProtocols, ipcSocketUrl, nativeTransport, socketTransport, takeSessionSecret } from './transport';
import { FakeShell, Reject, settle } from '../test/fakeShell';

function connect() {
  const shell = new FakeShell();
  useTransport(shell);
  return shell;
}

describe('invoke', () => {
  it('sends one invoke frame and resolves with the reply value', async () => {
    const shell = connect().on('get_note', (a) => ({ id: a.id, title: 'x' }));
    await expect(invoke('get_note', { id: 7 })).resolves.toEqual({ id: 7, title: 'x' });
    expect(shell.sent).toEqual([{ kind: 'invoke', id: 1, cmd: 'get_note', args: { id: 7 } }]);
  });

  it('leaves undefined arguments off the wire and keeps null ones', async () => {
    const shell = connect().on('create_folder', () => null);
    await invoke('create_folder', { name: 'a', parentId: undefined, other: null });
    expect(shell.calls('create_folder')[0].args).toEqual({ name: 'a', other: null });
  });

  it('rejects with the error value unchanged', async () => {
    connect().on('create_note', () => {
      throw new Reject('参数无效: 笔记标题不能为空');
    });
    await expect(invoke('create_note', {})).rejects.toBe('参数无效: 笔记标题不能为空');
  });

  it('matches replies to calls by id, in whatever order they come', async () => {
    const shell = connect();
    shell.autoReply = false;
    shell.on('echo', (a) => a.n);
    const calls = [invoke('echo', { n: 1 }), invoke('echo', { n: 2 }), invoke('echo', { n: 3 })];
    shell.flush([2, 0, 1]);
    await expect(Promise.all(calls)).resolves.toEqual([1, 2, 3]);
  });

  it('ignores frames it cannot use', async () => {
    const shell = connect();
    shell.autoReply = false;
    shell.on('echo', () => 'ok');
    const call = invoke('echo');
    for (const junk of ['not json', 'null', '42', '{"kind":"reply","id":999,"ok":true}', '{"kind":"other"}'])
      shell.push(junk);
    shell.flush();
    await expect(call).resolves.toBe('ok');
  });

  it('rejects arguments that cannot be written as JSON without sending anything', async () => {
    const shell = connect();
    await expect(invoke('x', { n: 1n })).rejects.toMatch(/BigInt/);
    expect(shell.sent).toEqual([]);
  });

  it('rejects waiting and later calls once the link is gone', async () => {
    const shell = connect();
    shell.autoReply = false;
    const waiting = invoke('slow');
    shell.close(CLOSED_TEXT);
    await expect(waiting).rejects.toBe(CLOSED_TEXT);
    await expect(invoke('later')).rejects.toBe(CLOSED_TEXT);
  });
});

describe('events', () => {
  it('registers with the event plugin and hands the payload to the handler', async () => {
    const shell = connect();
    const seen: unknown[] = [];
    await listen<{ current: number }>('import:progress', (e) => seen.push(e.payload));
    const frame = shell.calls('plugin:event|listen')[0];
    expect(frame.args).toEqual({ event: 'import:progress', target: { kind: 'Any' }, handler: expect.any(Number) });
    shell.emit('import:progress', { current: 1 });
    shell.emit('export:progress', { current: 9 });
    expect(seen).toEqual([{ current: 1 }]);
  });

  it('delivers nothing after unlisten, even an event already on its way', async () => {
    const shell = connect();
    const handler = vi.fn();
    const unlisten = await listen('task:reminder', handler);
    const handlerId = shell.calls('plugin:event|listen')[0].args.handler;
    unlisten();
    unlisten();
    shell.push({ kind: 'event', event: 'task:reminder', id: handlerId, payload: {} });
    await settle();
    expect(handler).not.toHaveBeenCalled();
    expect(shell.calls('plugin:event|unlisten').map((f) => f.args)).toEqual([{ event: 'task:reminder', eventId: 100 }]);
    expect(shell.listenerCount('task:reminder')).toBe(0);
  });

  it('keeps two listeners of one event apart', async () => {
    const shell = connect();
    const a = vi.fn();
    const b = vi.fn();
    const unlistenA = await listen('ai:token', a);
    await listen('ai:token', b);
    unlistenA();
    await settle();
    shell.emit('ai:token', 'piece');
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledTimes(1);
  });

  it('passes a refused listen on and keeps no handler', async () => {
    const shell = connect().on('plugin:event|listen', () => {
      throw new Reject('Command plugin:event|listen not allowed by ACL');
    });
    await expect(listen('x', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(shell.listenerCount('x')).toBe(0);
  });

  it('hands an event sent before a reply to its listener before the call resolves', async () => {
    const shell = connect();
    const order: string[] = [];
    await listen('import:done', () => order.push('event'));
    shell.autoReply = false;
    shell.on('import_selected_files', () => {
      shell.emit('import:done', { imported: 1 });
      return { imported: 1 };
    });
    const call = invoke('import_selected_files').then(() => order.push('reply'));
    shell.flush();
    await call;
    expect(order).toEqual(['event', 'reply']);
  });

  it('emits through the event plugin, reaching page listeners too', async () => {
    const shell = connect();
    const seen = vi.fn();
    await listen('ui:always-on-top-changed', (e) => seen(e.payload));
    await emit('ui:always-on-top-changed', true);
    expect(shell.calls('plugin:event|emit')[0].args).toEqual({ event: 'ui:always-on-top-changed', payload: true });
    expect(seen).toHaveBeenCalledWith(true);
  });
});

describe('channels', () => {
  it('travels as a channel reference and delivers strictly by index', async () => {
    const shell = connect().on('start', () => null);
    const seen: unknown[] = [];
    const channel = new Channel<string>((m) => seen.push(m));
    await invoke('start', { onEvent: channel });
    expect(shell.calls('start')[0].args).toEqual({ onEvent: { __channel__: channel.id } });

    const id = channel.id;
    shell.push({ kind: 'channel', id, index: 2, message: 'c' });
    shell.push({ kind: 'channel', id, index: 0, message: 'a' });
    expect(seen).toEqual(['a']);
    shell.push({ kind: 'channel', id, index: 1, message: 'b' });
    shell.push({ kind: 'channel', id, index: 1, message: 'again' });
    expect(seen).toEqual(['a', 'b', 'c']);
  });

  it('releases itself once every message up to the end marker is in', () => {
    const shell = connect();
    const seen: unknown[] = [];
    const channel = new Channel<number>((m) => seen.push(m));
    const id = channel.id;
    shell.push({ kind: 'channel', id, index: 2, end: true });
    shell.push({ kind: 'channel', id, index: 1, message: 1 });
    shell.push({ kind: 'channel', id, index: 0, message: 0 });
    shell.push({ kind: 'channel', id, index: 2, message: 2 });
    expect(seen).toEqual([0, 1]);
  });

  it('gives each channel its own id', () => {
    connect();
    expect(new Channel().id).not.toBe(new Channel().id);
  });
});

describe('transports', () => {
  class FakeSocket {
    sent: string[] = [];
    onopen: (() => void) | null = null;
    onmessage: ((ev: { data: unknown }) => void) | null = null;
    onclose: (() => void) | null = null;
    onerror: (() => void) | null = null;
    constructor(readonly url: string) {}
    send(text: string) {
      this.sent.push(text);
    }
  }

  it('socket: queues frames until open, says hello first, then passes frames both ways', () => {
    let socket!: FakeSocket;
    const t = socketTransport('ws://127.0.0.1:5/ipc', [], (u) => (socket = new FakeSocket(u)) as unknown as WebSocket);
    const got: string[] = [];
    t.onReceive((text) => got.push(text));
    t.send('a');
    t.send('b');
    expect(socket.sent).toEqual([]);
    socket.onopen!();
    t.send('c');
    expect(socket.sent).toEqual([HELLO, 'a', 'b', 'c']);
    socket.onmessage!({ data: '{"kind":"reply"}' });
    socket.onmessage!({ data: new ArrayBuffer(2) });
    expect(got).toEqual(['{"kind":"reply"}']);
  });

  it('socket: a closed link is reported once and refuses further frames', () => {
    let socket!: FakeSocket;
    const t = socketTransport('ws://x/ipc', [], (u) => (socket = new FakeSocket(u)) as unknown as WebSocket);
    const closed = vi.fn();
    t.onClose(closed);
    socket.onerror!();
    socket.onclose!();
    expect(closed).toHaveBeenCalledTimes(1);
    expect(closed).toHaveBeenCalledWith(CLOSED_TEXT);
    expect(() => t.send('x')).toThrow(CLOSED_TEXT);
  });

  it('native: posts hello and frames to the message handler and receives through the page function', () => {
    const posted: string[] = [];
    const target = {} as Window;
    const t = nativeTransport({ postMessage: (s) => posted.push(s) }, target);
    const got: string[] = [];
    t.onReceive((s) => got.push(s));
    t.send('frame');
    target.__lorewell_receive!('reply');
    expect(posted).toEqual([HELLO, 'frame']);
    expect(got).toEqual(['reply']);
  });

  it('picks the native host when its message handler exists, else the socket on the page origin', () => {
    const postMessage = vi.fn();
    const native = { webkit: { messageHandlers: { lorewell: { postMessage } } } } as unknown as Window;
    detectTransport(native);
    expect(postMessage).toHaveBeenCalledWith(HELLO);

    const ctor = vi.fn();
    vi.stubGlobal(
      'WebSocket',
      class {
        constructor(url: string, protocols: string[]) {
          ctor(url, protocols);
        }
      },
    );
    detectTransport({ location: { protocol: 'http:', host: '127.0.0.1:4711', hash: '' } } as unknown as Window);
    expect(ctor).toHaveBeenCalledWith('ws://127.0.0.1:4711/ipc', ['lorewell']);
    vi.unstubAllGlobals();
  });

  it('takes the session secret out of the address once and keeps it for the tab', () => {
    const stored = new Map<string, string>();
    const replaced: string[] = [];
    const page = (hash: string) =>
      ({
        location: { hash, pathname: '/', search: '' },
        sessionStorage: {
          getItem: (k: string) => stored.get(k) ?? null,
          setItem: (k: string, v: string) => void stored.set(k, v),
        },
        history: { state: null, replaceState: (_s: unknown, _t: string, url: string) => void replaced.push(url) },
      }) as unknown as Window;
    expect(takeSessionSecret(page(''))).toBe('');
    expect(takeSessionSecret(page('#lw-secret=00ff'))).toBe('00ff');
    expect(replaced).toEqual(['/']);
    // A reload has no fragment; a route's fragment is left alone.
    expect(takeSessionSecret(page(''))).toBe('00ff');
    expect(takeSessionSecret(page('#/notes/3'))).toBe('00ff');
    expect(replaced).toEqual(['/']);
    expect(ipcProtocols('00ff')).toEqual(['lorewell', 'lw-secret.00ff']);
  });

  it.each([
    ['http:', '127.0.0.1:8080', 'ws://127.0.0.1:8080/ipc'],
    ['https:', 'example.test', 'wss://example.test/ipc'],
  ])('the IPC socket of a %s page at %s is %s', (protocol, host, url) => {
    expect(ipcSocketUrl({ protocol, host })).toBe(url);
  });
});

describe('assetUrl', () => {
  it.each([
    ['/data/lw_assets/images/3/a.png', '/asset/%2Fdata%2Flw_assets%2Fimages%2F3%2Fa.png'],
    ['/d/my pics/图 1.png', '/asset/%2Fd%2Fmy%20pics%2F%E5%9B%BE%201.png'],
    // Characters that would end the path or start a query or fragment stay inside it.
    ['/d/a#b?c%d.png', '/asset/%2Fd%2Fa%23b%3Fc%25d.png'],
    ['/d/../etc/passwd', '/asset/%2Fd%2F..%2Fetc%2Fpasswd'],
    ['C:\\Users\\x y.png', '/asset/C%3A%5CUsers%5Cx%20y.png'],
  ])('%s -> %s', (path, url) => {
    expect(assetUrl(path)).toBe(url);
    expect(decodeURIComponent(url.slice('/asset/'.length))).toBe(path);
  });
});

describe('errorText', () => {
  it.each([
    ['未找到: 笔记 3 不存在', '未找到: 笔记 3 不存在'],
    [new Error('boom'), 'boom'],
    [{ code: 1 }, '{"code":1}'],
    [null, ''],
  ])('%j reads %j', (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});
