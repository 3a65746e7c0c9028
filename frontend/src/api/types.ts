// Records that cross the command boundary, as the back end writes and reads them. Database
// records keep snake_case keys; the few camelCase records say so below.

export type Id = number;

export interface Note {
  id: Id;
  title: string;
  content: string;
  folder_id: Id | null;
  is_daily: boolean;
  daily_date: string | null;
  is_pinned: boolean;
  word_count: number;
  created_at: string;
  updated_at: string;
  source_file_path: string | null;
  source_file_type: 'pdf' | 'docx' | 'doc' | 'md' | null;
}

/** An item of the trash listing: the note and when it went to the trash (null when that was not recorded). */
export interface TrashedNote extends Note {
  deleted_at: string | null;
}

export interface PageResult<T> {
  items: T[];
  total: number;
  page: number;
  page_size: number;
}

export interface Folder {
  id: Id;
  name: string;
  parent_id: Id | null;
  sort_order: number;
  children: Folder[];
  note_count: number;
}

export interface Tag {
  id: Id;
  name: string;
  color: string | null;
  note_count: number;
}

export interface NoteLink {
  source_id: Id;
  source_title: string;
  context: string | null;
  updated_at: string;
}

export interface SearchResult {
  id: Id;
  title: string;
  snippet: string;
  updated_at: string;
  folder_id: Id | null;
}

export interface GraphNode {
  id: Id;
  title: string;
  is_daily: boolean;
  is_pinned: boolean;
  tag_count: number;
  link_count: number;
}

export interface GraphData {
  nodes: GraphNode[];
  edges: { source: Id; target: Id }[];
}

export interface NoteTemplate {
  id: Id;
  name: string;
  description: string;
  content: string;
  created_at: string;
}

export interface TaskLink {
  id: Id;
  task_id: Id;
  kind: TaskLinkKind;
  target: string;
  label: string | null;
}

export type TaskLinkKind = 'note' | 'path' | 'url';

export interface Task {
  id: Id;
  title: string;
  description: string | null;
  priority: number;
  important: boolean;
  status: number;
  due_date: string | null;
  completed_at: string | null;
  created_at: string;
  updated_at: string;
  remind_before_minutes: number | null;
  reminded_at: string | null;
  links: TaskLink[];
}

/** camelCase record. */
export interface TaskStats {
  totalTodo: number;
  totalDone: number;
  urgentTodo: number;
  overdue: number;
  dueToday: number;
}

export type AiProvider = 'ollama' | 'openai' | 'claude' | 'deepseek' | 'zhipu';

export interface AiModel {
  id: Id;
  name: string;
  provider: AiProvider;
  api_url: string;
  api_key: string | null;
  model_id: string;
  is_default: boolean;
  created_at: string;
}

export interface AiConversation {
  id: Id;
  title: string;
  model_id: Id;
  created_at: string;
  updated_at: string;
}

export interface AiMessage {
  id: Id;
  conversation_id: Id;
  role: 'user' | 'assistant';
  content: string;
  /** JSON text of a list of note ids. */
  references: string | null;
  created_at: string;
}

export type AiWriteAction =
  | 'continue'
  | 'summarize'
  | 'rewrite'
  | 'expand'
  | 'shorten'
  | 'translate_en'
  | 'translate_zh';

/** camelCase record. */
export interface SystemInfo {
  os: string;
  arch: string;
  appVersion: string;
  dataDir: string;
  imagesDir: string;
}

export interface DashboardStats {
  total_notes: number;
  total_folders: number;
  total_tags: number;
  total_links: number;
  today_updated: number;
  total_words: number;
}

export interface DailyWritingStat {
  date: string;
  note_count: number;
  word_count: number;
}

/** camelCase record. */
export interface OrphanImageScan {
  count: number;
  totalBytes: number;
  paths: string[];
  truncated: boolean;
}

/** camelCase record. */
export interface OrphanImageClean {
  deleted: number;
  freedBytes: number;
  failed: string[];
}

export interface ScannedFile {
  path: string;
  name: string;
  size: number;
}

export interface ImportResult {
  imported: number;
  skipped: number;
  errors: string[];
}

export interface ExportResult {
  exported: number;
  errors: string[];
  output_dir: string;
}

/** Payload of "import:progress", "export:progress" and "sync:progress". */
export interface TransferProgress {
  current: number;
  total: number;
  file_name: string;
}

/** camelCase record. */
export interface OpenMarkdownResult {
  noteId: Id;
  wasSynced: boolean;
}

/** camelCase record. */
export interface PdfImportResult {
  sourcePath: string;
  noteId: Id | null;
  title: string | null;
  error: string | null;
}

export type ConverterKind = 'libre-office' | 'windows-com' | 'none';

export interface SyncScope {
  notes: boolean;
  images: boolean;
  pdfs: boolean;
  sources: boolean;
  settings: boolean;
}

/** camelCase record. */
export interface SyncStats {
  notesCount: number;
  foldersCount: number;
  tagsCount: number;
  imagesCount: number;
  pdfsCount: number;
  sourcesCount: number;
  assetsSize: number;
}

/** camelCase record. */
export interface SyncResult {
  stats: SyncStats;
  finishedAt: string;
}

/** camelCase record. */
export interface SyncManifest {
  schemaVersion: number;
  device: string;
  exportedAt: string;
  appVersion: string;
  scope: SyncScope;
  stats: SyncStats;
  /** Before a replace: this computer's notes changed since it last pushed or exported. */
  unsent?: { count: number; titles: string[] };
}

export interface RemoteSnapshot {
  filename: string;
  device: string;
}

/** camelCase record. */
export interface SyncHistoryItem {
  id: Id;
  direction: 'export' | 'import' | 'push' | 'pull';
  startedAt: string;
  finishedAt: string | null;
  success: boolean;
  error: string | null;
  /** JSON text of the run's SyncStats, "{}" when there are none. */
  statsJson: string;
  /** Path of the copy of the library taken before this import or pull replaced it. */
  safetyCopy?: string;
}

export type ImportMode = 'merge' | 'overwrite';

/** Payload of "sync:auto-triggered" and "sync:manual-push-result". */
export type SyncPushOutcome = { success: true; stats?: SyncStats } | { success: false; error?: string };

// Records the page sends.

export interface NoteInput {
  title: string;
  content: string;
  folder_id?: Id | null;
}

export interface NoteQuery {
  folder_id?: Id;
  keyword?: string;
  page?: number;
  page_size?: number;
}

export interface TaskQuery {
  status?: number;
  keyword?: string;
  priority?: number;
}

export interface TaskLinkInput {
  kind: TaskLinkKind;
  target: string;
  label?: string | null;
}

export interface CreateTaskInput {
  title: string;
  description?: string | null;
  priority?: number;
  important?: boolean;
  due_date?: string | null;
  remind_before_minutes?: number | null;
  links?: TaskLinkInput[];
}

export interface UpdateTaskInput {
  title?: string;
  description?: string | null;
  priority?: number;
  important?: boolean;
  due_date?: string;
  clear_due_date?: boolean;
  remind_before_minutes?: number;
  clear_remind_before_minutes?: boolean;
}

export interface NoteTemplateInput {
  name: string;
  description: string;
  content: string;
}

export interface AiModelInput {
  name: string;
  provider: AiProvider | string;
  api_url: string;
  api_key?: string | null;
  model_id: string;
}

export interface WebDavConfig {
  url: string;
  username: string;
  /** Left out to use the password stored for the user name. */
  password?: string;
}
