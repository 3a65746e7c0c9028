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

export function socketTransport(
  url: string,
  protocols: string[] = [],
  makeSocket = (u: string, p: string[]) => new WebSocket(u, p),
): Transport {
  let receive: (text: string) => void = () => {};
  let closed: (reason: string) => void = () => {};
  let queue: string[] | null = [];
  let gone = false;
  const socket = makeSocket(url, protocols);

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

const SECRET_KEY = 'lw-secret';

/**
 * The session secret of a served page, kept in this tab's session storage (a reload keeps it),
 * where the login answer puts it. One handed over in the address fragment moves there too and
 * leaves the address, before the router reads it.
 */
export function takeSessionSecret(target: Window = window): string {
  const match = /^#lw-secret=([0-9a-f]+)$/.exec(target.location.hash ?? '');
  const storage = target.sessionStorage;
  if (match) {
    storage?.setItem(SECRET_KEY, match[1]);
    target.history?.replaceState(target.history.state, '', target.location.pathname + target.location.search);
  }
  return storage?.getItem(SECRET_KEY) ?? '';
}

/** Whether this tab holds a session secret (a tab opened by hand, not from an address, has none). */
export function hasSessionSecret(target: Window = window): boolean {
  return Boolean(target.sessionStorage?.getItem(SECRET_KEY));
}

/** The subprotocols the command socket is opened with: the protocol's name and the secret. */
export function ipcProtocols(secret: string): string[] {
  return secret ? ['lorewell', `lw-secret.${secret}`] : ['lorewell'];
}

export function detectTransport(target: Window = window): Transport {
  const handler = target.webkit?.messageHandlers?.lorewell;
  if (handler) return nativeTransport(handler, target);
  return socketTransport(ipcSocketUrl(target.location), ipcProtocols(takeSessionSecret(target)));
}
