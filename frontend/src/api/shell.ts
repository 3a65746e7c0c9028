// Bindings of the shell's own services ("plugin:<service>|<command>"). The shell checks each
// against its grants and rejects an ungranted one with "Command {} not allowed by ACL".

import { Channel, invoke, listen, type EventHandler, type UnlistenFn } from '../bridge';

/** The page's own window; the configuration declares only this one. */
export const WINDOW_LABEL = 'main';

// Updater

export interface Update {
  version: string;
  currentVersion: string;
  /** Release notes, may be empty. */
  body: string;
  date: string | null;
  /** The shell's resource id of this update. */
  rid: number;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** Null when there is no newer release. */
export const checkUpdate = () => invoke<Update | null>('plugin:updater|check');

/** Resolves once the download has been handed to the installer; progress arrives in order. */
export function downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const channel = new Channel<DownloadEvent>(onEvent);
  // Channel messages travel ahead of the reply on the one stream, so once the call has settled
  // the channel has nothing more to deliver.
  return invoke<void>('plugin:updater|download_and_install', { onEvent: channel, rid }).finally(() => channel.close());
}

// Process and launch at login

export const restartApp = () => invoke<void>('plugin:process|restart');
export const exitApp = () => invoke<void>('plugin:process|exit', { code: 0 });
export const isAutostartEnabled = () => invoke<boolean>('plugin:autostart|is_enabled');
export const enableAutostart = () => invoke<void>('plugin:autostart|enable');
export const disableAutostart = () => invoke<void>('plugin:autostart|disable');

// Key-value store

/** A JSON object file kept by the shell under the data directory. */
export class Store {
  private constructor(readonly rid: number) {}

  static async load(path: string): Promise<Store> {
    return new Store(await invoke<number>('plugin:store|load', { path }));
  }

  /** The value under `key`, or undefined when the store has none. */
  async get<T>(key: string): Promise<T | undefined> {
    const [value, present] = await invoke<[T, boolean]>('plugin:store|get', { rid: this.rid, key });
    return present ? value : undefined;
  }

  set(key: string, value: unknown): Promise<void> {
    return invoke<void>('plugin:store|set', { rid: this.rid, key, value });
  }

  save(): Promise<void> {
    return invoke<void>('plugin:store|save', { rid: this.rid });
  }
}

// Dialogs

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

/**
 * Where the shell asks the page to draw its own file chooser (serve mode has no native dialog):
 * every dialog call passes a channel, and a request that arrives on it goes to this handler.
 */
export interface ChooserRequest {
  request: number;
  mode: 'files' | 'folder' | 'save';
  multiple: boolean;
  title: string | null;
  filters: DialogFilter[];
  /** The folder to start in and, for saving, the offered file name. */
  folder: string;
  name: string;
  home: string;
}
let chooserHandler: (request: ChooserRequest) => void = () => {};
export function onChooserRequest(handler: (request: ChooserRequest) => void): () => void {
  chooserHandler = handler;
  return () => {
    if (chooserHandler === handler) chooserHandler = () => {};
  };
}

function dialogCall<T>(cmd: string, options: object): Promise<T> {
  const chooser = new Channel<ChooserRequest>((r) => chooserHandler(r));
  return invoke<T>(cmd, { options, chooser }).finally(() => chooser.close());
}

/** Null when cancelled; one path or a list of paths otherwise. */
export const openDialog = (options: OpenDialogOptions = {}) =>
  dialogCall<string | string[] | null>('plugin:dialog|open', options);

/** Null when cancelled, else the chosen path. */
export const saveDialog = (options: SaveDialogOptions = {}) => dialogCall<string | null>('plugin:dialog|save', options);

export interface FolderEntry {
  name: string;
  dir: boolean;
  size: number;
  /** Milliseconds since the epoch. */
  modified: number;
}
export interface FolderListing {
  path: string;
  parent: string | null;
  entries: FolderEntry[];
}
/** The chooser's view of a folder: sub-folders and the files that the request's filter lets through. */
export const listChooserFolder = (request: number, path: string, hidden: boolean, filter: number) =>
  invoke<FolderListing>('plugin:dialog|list', { request, path, hidden, filter });
/** The chooser's answer; null paths: cancelled. */
export const answerChooser = (request: number, paths: string[] | null) =>
  invoke<void>('plugin:dialog|answer', { request, paths });

/** An open dialog's answer as a list: one path and a list are taken alike, a cancel is empty. */
export function pickedPaths(result: string | string[] | null | undefined): string[] {
  if (result === null || result === undefined) return [];
  return Array.isArray(result) ? result : [result];
}

// Opener

export const openUrl = (url: string) => invoke<void>('plugin:opener|open_url', { url });
export const openPath = (path: string) => invoke<void>('plugin:opener|open_path', { path });

// The page's window

export const setAlwaysOnTop = (value: boolean) =>
  invoke<void>('plugin:window|set_always_on_top', { label: WINDOW_LABEL, value });
export const isMaximized = () => invoke<boolean>('plugin:window|is_maximized', { label: WINDOW_LABEL });
export const minimizeWindow = () => invoke<void>('plugin:window|minimize', { label: WINDOW_LABEL });
export const toggleMaximizeWindow = () => invoke<void>('plugin:window|toggle_maximize', { label: WINDOW_LABEL });
/** The shell hides the window to the notification area instead of closing it. */
export const closeWindow = () => invoke<void>('plugin:window|close', { label: WINDOW_LABEL });
export const startDraggingWindow = () => invoke<void>('plugin:window|start_dragging', { label: WINDOW_LABEL });

/**
 * The native window's close button or the desktop asked to close the window. The window stays
 * until the page calls closeWindow, so it can first ask about unsaved text.
 */
export const WINDOW_CLOSE_REQUESTED_EVENT = 'window:close-requested';
export const onWindowCloseRequested = (handler: EventHandler<unknown>): Promise<UnlistenFn> =>
  listen(WINDOW_CLOSE_REQUESTED_EVENT, handler);

/** The shell's event after the page's window changed size. */
export const WINDOW_RESIZED_EVENT = 'window:resized';
export const onWindowResized = (handler: EventHandler<unknown>): Promise<UnlistenFn> =>
  listen(WINDOW_RESIZED_EVENT, handler);
