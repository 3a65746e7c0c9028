// The page's one way to the shell: invoke a command, listen to and emit events, ordered
// channels, and the address of a local file under the asset protocol. Everything else in the
// page goes through the bindings built on these (api/).
//
// Frames, one JSON text each:
//   page -> shell  {kind:"invoke", id, cmd, args}   {kind:"hello"}
//   shell -> page  {kind:"reply", id, ok, value}     {kind:"event", event, id, payload}
//                  {kind:"channel", id, index, message}   (end marker: {kind:"channel", id, index, end:true})

import { CLOSED_TEXT, detectTransport, hasSessionSecret, type Transport } from './transport';

export type { Transport } from './transport';

export interface EventMessage<T> {
  event: string;
  /** The id of the handler the event was delivered to. */
  id: number;
  payload: T;
}
export type EventHandler<T> = (event: EventMessage<T>) => void;
export type UnlistenFn = () => void;

interface Waiting {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

type Frame =
  | { kind: 'reply'; id: number; ok: boolean; value?: unknown }
  | { kind: 'event'; event: string; id: number; payload?: unknown }
  | { kind: 'channel'; id: number; index: number; message?: unknown; end?: boolean };

export class Bridge {
  private nextCallId = 1;
  private nextHandlerId = 1;
  private nextChannelId = 1;
  private readonly waiting = new Map<number, Waiting>();
  private readonly handlers = new Map<number, (event: EventMessage<unknown>) => void>();
  private readonly channels = new Map<number, Channel<unknown>>();
  private closedReason: string | null = null;
  private readonly transport: Transport;

  constructor(transport: Transport) {
    this.transport = transport;
    transport.onReceive((text) => this.receive(text));
    transport.onClose((reason) => this.close(reason));
  }

  invoke<T>(cmd: string, args: object = {}): Promise<T> {
    if (this.closedReason !== null) return Promise.reject(this.closedReason);
    const id = this.nextCallId++;
    let text: string;
    try {
      // JSON.stringify leaves out keys whose value is undefined: an optional argument without
      // a value is absent on the wire, which the back end reads as "none".
      text = JSON.stringify({ kind: 'invoke', id, cmd, args });
    } catch (e) {
      return Promise.reject(e instanceof Error ? e.message : String(e));
    }
    return new Promise<T>((resolve, reject) => {
      this.waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
      try {
        this.transport.send(text);
      } catch (e) {
        this.waiting.delete(id);
        reject(e instanceof Error ? e.message : String(e));
      }
    });
  }

  registerHandler(fn: (event: EventMessage<unknown>) => void): number {
    const id = this.nextHandlerId++;
    this.handlers.set(id, fn);
    return id;
  }

  unregisterHandler(id: number): void {
    this.handlers.delete(id);
  }

  registerChannel(channel: Channel<unknown>): number {
    const id = this.nextChannelId++;
    this.channels.set(id, channel);
    return id;
  }

  unregisterChannel(id: number): void {
    this.channels.delete(id);
  }

  private receive(text: string): void {
    let frame: Frame;
    try {
      frame = JSON.parse(text) as Frame;
    } catch {
      return;
    }
    if (frame === null || typeof frame !== 'object') return;
    switch (frame.kind) {
      case 'reply': {
        const w = this.waiting.get(frame.id);
        if (!w) return;
        this.waiting.delete(frame.id);
        if (frame.ok) w.resolve(frame.value ?? null);
        else w.reject(frame.value ?? null);
        return;
      }
      case 'event':
        this.handlers.get(frame.id)?.({ event: frame.event, id: frame.id, payload: frame.payload ?? null });
        return;
      case 'channel':
        this.channels.get(frame.id)?.receive(frame.index, frame.message ?? null, frame.end === true);
        return;
    }
  }

  private readonly lostHandlers = new Set<(reason: string) => void>();

  /** Calls `handler` once the link to the shell is gone for good (serve mode: the socket closed). */
  onLost(handler: (reason: string) => void): () => void {
    if (this.closedReason !== null) {
      handler(this.closedReason);
      return () => {};
    }
    this.lostHandlers.add(handler);
    return () => this.lostHandlers.delete(handler);
  }

  private close(reason: string): void {
    if (this.closedReason !== null) return;
    this.closedReason = reason;
    for (const h of [...this.lostHandlers]) h(reason);
    this.lostHandlers.clear();
    const waiting = [...this.waiting.values()];
    this.waiting.clear();
    for (const w of waiting) w.reject(reason);
  }
}

let current: Bridge | null = null;

/** The page's bridge, connected to the detected host on first use. */
export function bridge(): Bridge {
  return (current ??= new Bridge(detectTransport()));
}

/** Connects the page's bridge to the given transport instead (tests). */
export function useTransport(transport: Transport): Bridge {
  current = new Bridge(transport);
  return current;
}

/** Whether the page runs in a browser tab (serve mode) rather than in the native window. */
export function inBrowserTab(target: Window = window): boolean {
  return !target.webkit?.messageHandlers?.lorewell;
}

/** Calls a command: resolves with its result, rejects with its error value (a text for ours). */
export function invoke<T>(cmd: string, args: object = {}): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

/**
 * An ordered message stream from the shell, passed as a command argument. Messages are handed
 * to `onmessage` strictly by index; one that arrives early waits for those before it. After the
 * end marker's index has been reached the channel releases itself.
 */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  private nextIndex = 0;
  private endIndex: number | null = null;
  private readonly early = new Map<number, T>();
  private readonly owner: Bridge;

  constructor(onmessage: (message: T) => void = () => {}, owner: Bridge = bridge()) {
    this.onmessage = onmessage;
    this.owner = owner;
    this.id = owner.registerChannel(this as Channel<unknown>);
  }

  receive(index: number, message: T, end: boolean): void {
    if (!Number.isInteger(index) || index < this.nextIndex) return;
    if (end) this.endIndex = index;
    else this.early.set(index, message);
    while (this.early.has(this.nextIndex)) {
      const m = this.early.get(this.nextIndex) as T;
      this.early.delete(this.nextIndex);
      this.nextIndex++;
      this.onmessage(m);
    }
    if (this.endIndex !== null && this.nextIndex >= this.endIndex) this.close();
  }

  close(): void {
    this.early.clear();
    this.owner.unregisterChannel(this.id);
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }
}

/**
 * Registers `handler` for a shell event. Resolves to the function that removes it; once that
 * has been called no further event reaches the handler, whatever is still on its way.
 */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const b = bridge();
  const handlerId = b.registerHandler(handler as (e: EventMessage<unknown>) => void);
  let eventId: number;
  try {
    eventId = await b.invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
  } catch (e) {
    b.unregisterHandler(handlerId);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    b.unregisterHandler(handlerId);
    // The handler is already gone on this side; a failed unlisten only leaves a dead entry there.
    b.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

/** Sends a page event to back-end and page listeners. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit', { event, payload });
}

/**
 * The page-relative address of a local file under the asset protocol. It names no host or port,
 * so an address stored in a note keeps working in either host and after a restart.
 */
export function assetUrl(path: string, protocol = 'asset'): string {
  return `/${protocol}/${encodeURIComponent(path)}`;
}

/** The text of a rejection, for messages: our commands reject with text already. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason === null || reason === undefined) return '';
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

export { CLOSED_TEXT, hasSessionSecret };
