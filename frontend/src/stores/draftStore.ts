// Unsaved text, one draft per note wherever the note is open (a tab, the daily page), and one per
// day whose note is not made yet. Held here for the pages and written to the back end's drafts
// store shortly after the last change, so a reload, a stopped server, a crash or a kill loses at
// most that moment of typing. A draft goes once it is saved or given up.

import { deleteDraft, listDrafts, saveDraft, type NoteBase } from '../api/commands';

export interface Draft {
  title: string;
  content: string;
  /** The stored title and body the edit started from; null for a day whose note is not made yet. */
  base: NoteBase | null;
  /** Last change, in ms since the epoch. */
  changedAt: number;
}

export const noteDraftKey = (id: number) => `note-${id}`;
export const dayDraftKey = (date: string) => `daily-${date}`;

/** How long typing may pause before the draft goes to disk. */
export const DRAFT_WRITE_DELAY_MS = 700;

const drafts = new Map<string, Draft>();
const timers = new Map<string, ReturnType<typeof setTimeout>>();
/** Drafts found on disk at start that no page has taken up yet. */
const offered = new Map<string, Draft>();
// One write at a time, in order: a delete never overtakes the save it follows.
let queue: Promise<void> = Promise.resolve();
const enqueue = (job: () => Promise<void>) => {
  queue = queue.then(job).catch(() => {});
  return queue;
};

function writeNow(key: string) {
  const timer = timers.get(key);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(key);
  return enqueue(async () => {
    const draft = drafts.get(key);
    if (draft) await saveDraft(key, draft);
  });
}

export function putDraft(key: string, draft: Omit<Draft, 'changedAt'>): void {
  drafts.set(key, { ...draft, changedAt: Date.now() });
  offered.delete(key);
  const timer = timers.get(key);
  if (timer !== undefined) clearTimeout(timer);
  timers.set(key, setTimeout(() => void writeNow(key), DRAFT_WRITE_DELAY_MS));
}

export function peekDraft(key: string): Draft | undefined {
  return drafts.get(key);
}

/** Forgets the draft here and on disk (also one left by an earlier run). */
export function dropDraft(key: string): Promise<void> {
  drafts.delete(key);
  offered.delete(key);
  const timer = timers.get(key);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(key);
  return enqueue(() => deleteDraft(key));
}

/** Moves the draft of `from` to `to` (a day's draft once the day's note exists). */
export function renameDraft(from: string, to: string): void {
  const draft = drafts.get(from);
  void dropDraft(from);
  if (draft) putDraft(to, draft);
}

/** Writes every draft still waiting for its pause; resolves once all are on disk. */
export function flushDrafts(): Promise<void> {
  for (const key of [...timers.keys()]) void writeNow(key);
  return queue;
}

function readDraft(value: unknown): Draft | null {
  if (!value || typeof value !== 'object') return null;
  const d = value as Record<string, unknown>;
  if (typeof d.title !== 'string' || typeof d.content !== 'string') return null;
  const b = d.base as Record<string, unknown> | null | undefined;
  const base = b && typeof b.title === 'string' && typeof b.content === 'string' ? { title: b.title, content: b.content } : null;
  return { title: d.title, content: d.content, base, changedAt: typeof d.changedAt === 'number' ? d.changedAt : 0 };
}

let loading: Promise<string[]> | null = null;

/**
 * Reads the drafts an earlier run left, once; resolves with their keys. A page that shows a note
 * waits for it, so the draft of the note shown at start is offered too.
 */
export function loadStoredDrafts(): Promise<string[]> {
  loading ??= readStoredDrafts();
  return loading;
}

async function readStoredDrafts(): Promise<string[]> {
  const stored = await listDrafts();
  const keys: string[] = [];
  for (const { key, draft } of stored) {
    const d = readDraft(draft);
    if (!d || drafts.has(key)) continue;
    offered.set(key, d);
    keys.push(key);
  }
  return keys;
}

/** The stored draft of `key` from an earlier run, to be offered back once. */
export function takeOfferedDraft(key: string): Draft | undefined {
  const d = offered.get(key);
  offered.delete(key);
  return d;
}

/** Puts back a draft whose question was left unanswered, to be offered the next time. */
export function offerAgain(key: string, draft: Draft): void {
  if (!drafts.has(key)) offered.set(key, draft);
}

export function peekOfferedDraft(key: string): Draft | undefined {
  return offered.get(key);
}

/** The keys of the drafts from an earlier run not taken up yet. */
export function offeredDraftKeys(): string[] {
  return [...offered.keys()];
}

/** For tests: back to an empty store. */
export function resetDrafts(): void {
  for (const t of timers.values()) clearTimeout(t);
  timers.clear();
  drafts.clear();
  offered.clear();
  queue = Promise.resolve();
  loading = null;
}
