// How text frames reach the shell and come back. Two hosts carry the same frames: the native
// window's script-message handler, and a WebSocket at /ipc on the page's own origin when the
// page is served over loopback HTTP. Only this file knows which one is in use.

export interface Transport {
  /** Sends one frame. Frames sent before the link is up are queued, in order. */
  send(text: string): void;
  /** Installs the one receiver of incoming frames. */
  onReceive(handler: (text: string) => void): void;
  /** Called once when the link is gone for good, with a reason for the calls still waiting. */
  onClose(handler: (reason: string) => void): void;
}

interface ScriptMessageHandler {
  postMessage(text: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
    /** The native host calls this with every frame for the page. */
    __lorewell_receive?: (text: string) => void;
  }
}

export const HELLO = JSON.stringify({ kind: 'hello' });
export const CLOSED_TEXT = '与后端的连接已断开';

export function nativeTransport(handler: ScriptMessageHandler, target: Window = window): Transport {
  let receive: (text: string) => void = () => {};
  target.__lorewell_receive = (text: string) => receive(text);
  handler.postMessage(HELLO);
  return {
    send: (text) => handler.postMessage(text),
    onReceive: (h) => (receive = h),
    // The native link lives as long as the page.
    onClose: () => {},
  };
}

export function socketTransport(url: string, makeSocket = (u: string) => new WebSocket(u)): Transport {
  let receive: (text: string) => void = () => {};
  let closed: (reason: string) => void = () => {};
  let queue: string[] | null = [];
  let gone = false;
  const socket = makeSocket(url);

  socket.onopen = () => {
    socket.send(HELLO);
    for (const text of queue ?? []) socket.send(text);
    queue = null;
  };
  socket.onmessage = (ev: MessageEvent) => {
    if (typeof ev.data === 'string') receive(ev.data);
  };
  const end = () => {
    if (gone) return;
    gone = true;
    queue = null;
    closed(CLOSED_TEXT);
  };
  socket.onclose = end;
  socket.onerror = end;

  return {
    send(text) {
      if (gone) throw new Error(CLOSED_TEXT);
      if (queue) queue.push(text);
      else socket.send(text);
    },
    onReceive: (h) => (receive = h),
    onClose: (h) => (closed = h),
  };
}

/** The address of the IPC socket on the page's own origin (ws: or wss: after its scheme). */
export function ipcSocketUrl(location: { protocol: string; host: string }): string {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/ipc`;
}

export function detectTransport(target: Window = window): Transport {
  const handler = target.webkit?.messageHandlers?.lorewell;
  if (handler) return nativeTransport(handler, target);
  return socketTransport(ipcSocketUrl(target.location));
}
