// A stand-in for the shell on the far side of a transport. It speaks the same frames as the
// real hosts: it answers invoke frames from a table of command handlers, keeps page listeners
// for "plugin:event|listen", a key-value store for "plugin:store|*", and records every frame.

import type { Transport } from '../bridge';

/** Returns the reply's value, throws a Reject, or returns a promise of either to answer later. */
export type Handler = (args: Record<string, unknown>) => unknown;

/** Thrown by a handler to reject the call with `value`. */
export class Reject {
  constructor(readonly value: unknown) {}
}

export interface InvokeFrame {
  kind: 'invoke';
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeShell implements Transport {
  /** Every frame the page sent, parsed, in order. */
  readonly sent: Record<string, unknown>[] = [];
  readonly handlers = new Map<string, Handler>();
  /** The key-value store's open files, by path, and what was last saved of each to disk. */
  readonly files = new Map<string, Record<string, unknown>>();
  readonly saved = new Map<string, Record<string, unknown>>();
  /** Whether "plugin:store|*" calls fail. */
  storeFails = false;
  /** When false, replies wait until flush() is called. */
  autoReply = true;

  private receive: (text: string) => void = () => {};
  private closed: (reason: string) => void = () => {};
  private readonly held: InvokeFrame[] = [];
  private readonly listeners = new Map<number, { event: string; handler: number }>();
  private nextEventId = 100;
  private readonly storeRids = new Map<number, string>();
  private nextRid = 1;

  constructor() {
    this.installPlugins();
  }

  send(text: string): void {
    const frame = JSON.parse(text) as Record<string, unknown>;
    this.sent.push(frame);
    if (frame.kind !== 'invoke') return;
    if (this.autoReply) queueMicrotask(() => this.answer(frame as unknown as InvokeFrame));
    else this.held.push(frame as unknown as InvokeFrame);
  }

  onReceive(handler: (text: string) => void): void {
    this.receive = handler;
  }

  onClose(handler: (reason: string) => void): void {
    this.closed = handler;
  }

  /** Answers the held calls, in the order given by `order` (indexes into the held list) or as sent. */
  flush(order?: number[]): void {
    const calls = this.held.splice(0);
    for (const i of order ?? calls.map((_, i) => i)) this.answer(calls[i]);
  }

  /** Answers the held calls last first. */
  flushReversed(): void {
    this.flush(this.held.map((_, i) => i).reverse());
  }

  /** Sends a raw frame to the page. */
  push(frame: object | string): void {
    this.receive(typeof frame === 'string' ? frame : JSON.stringify(frame));
  }

  /** Emits a back-end event to every page listener of `event`. */
  emit(event: string, payload: unknown): void {
    for (const l of this.listeners.values())
      if (l.event === event) this.push({ kind: 'event', event, id: l.handler, payload });
  }

  /** Drops the link, as a closed socket would. */
  close(reason: string): void {
    this.closed(reason);
  }

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /**
   * Answers get_config and set_config from the table `config` gives at each call (a test may put
   * another in its place), as the back end's settings table would.
   */
  withConfig(config: () => Record<string, string>): this {
    return this.on('get_config', ({ key }) => {
      if (!(String(key) in config())) throw new Reject(`未找到: 配置项 '${key}' 不存在`);
      return config()[String(key)];
    }).on('set_config', ({ key, value }) => {
      config()[String(key)] = String(value);
    });
  }

  /** The invoke frames sent for `cmd`. */
  calls(cmd?: string): InvokeFrame[] {
    return this.sent.filter(
      (f): f is Record<string, unknown> & InvokeFrame => f.kind === 'invoke' && (cmd === undefined || f.cmd === cmd),
    );
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  private answer(frame: InvokeFrame): void {
    const handler = this.handlers.get(frame.cmd);
    let reply: object;
    if (!handler) {
      reply = { kind: 'reply', id: frame.id, ok: false, value: `Command ${frame.cmd} not found` };
    } else {
      try {
        const value = handler(frame.args);
        if (value instanceof Promise) {
          value.then(
            (v) => this.push({ kind: 'reply', id: frame.id, ok: true, value: v ?? null }),
            (e) => {
              if (!(e instanceof Reject)) throw e;
              this.push({ kind: 'reply', id: frame.id, ok: false, value: e.value });
            },
          );
          return;
        }
        reply = { kind: 'reply', id: frame.id, ok: true, value: value ?? null };
      } catch (e) {
        if (!(e instanceof Reject)) throw e;
        reply = { kind: 'reply', id: frame.id, ok: false, value: e.value };
      }
    }
    this.push(reply);
  }

  private storePath(args: Record<string, unknown>): string {
    if (this.storeFails) throw new Reject('store unavailable');
    const path = this.storeRids.get(args.rid as number);
    if (path === undefined) throw new Reject('resource id invalid');
    return path;
  }

  private store(args: Record<string, unknown>): Record<string, unknown> {
    return this.files.get(this.storePath(args))!;
  }

  private installPlugins(): void {
    this.on('plugin:event|listen', (a) => {
      const eventId = this.nextEventId++;
      this.listeners.set(eventId, { event: a.event as string, handler: a.handler as number });
      return eventId;
    });
    this.on('plugin:event|unlisten', (a) => {
      this.listeners.delete(a.eventId as number);
    });
    this.on('plugin:event|emit', (a) => {
      this.emit(a.event as string, a.payload);
    });
    this.on('plugin:store|load', (a) => {
      if (this.storeFails) throw new Reject('store unavailable');
      const path = a.path as string;
      if (!this.files.has(path)) this.files.set(path, { ...this.saved.get(path) });
      const rid = this.nextRid++;
      this.storeRids.set(rid, path);
      return rid;
    });
    this.on('plugin:store|get', (a) => {
      const data = this.store(a);
      const key = a.key as string;
      return Object.hasOwn(data, key) ? [data[key], true] : [null, false];
    });
    this.on('plugin:store|set', (a) => {
      this.store(a)[a.key as string] = a.value;
    });
    this.on('plugin:store|save', (a) => {
      const path = this.storePath(a);
      this.saved.set(path, { ...this.files.get(path) });
    });
    this.on('plugin:window|set_always_on_top', () => null);
  }
}

/** Lets queued microtasks and replies run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}
