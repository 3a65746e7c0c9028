// One binding per back-end command the page calls, named after the command. Arguments are
// positional here and travel under the back end's keys: camelCase at the top level, records
// nested under input/query/config/scope with snake_case fields. An optional argument left
// undefined is absent on the wire. A binding that changes library data marks what it changed
// (stores/libraryStore) once it succeeds, so the views showing that data reload.

import { invoke } from '../bridge';
import { ALL_TOPICS, changes } from '../stores/libraryStore';
import type {
  AiConversation,
  AiMessage,
  AiModel,
  AiModelInput,
  AiWriteAction,
  ConverterKind,
  CreateTaskInput,
  DailyWritingStat,
  DashboardStats,
  ExportResult,
  Folder,
  GraphData,
  Id,
  ImportMode,
  ImportResult,
  Note,
  NoteInput,
  NoteLink,
  NoteQuery,
  NoteTemplate,
  NoteTemplateInput,
  OpenMarkdownResult,
  OrphanImageClean,
  OrphanImageScan,
  PageResult,
  PdfImportResult,
  RemoteSnapshot,
  ScannedFile,
  SearchResult,
  SyncHistoryItem,
  SyncManifest,
  SyncResult,
  SyncScope,
  SystemInfo,
  Tag,
  Task,
  TrashedNote,
  TaskLinkInput,
  TaskQuery,
  TaskStats,
  UpdateTaskInput,
  WebDavConfig,
} from './types';

// System, dashboard and configuration

export const getSystemInfo = () => invoke<SystemInfo>('get_system_info');
export const getDashboardStats = () => invoke<DashboardStats>('get_dashboard_stats');
export const getWritingTrend = (days = 14) => invoke<DailyWritingStat[]>('get_writing_trend', { days });
/** Rejects for a missing key; callers fall back to their own default. */
export const getConfig = (key: string) => invoke<string>('get_config', { key });
export const setConfig = (key: string, value: string) => invoke<void>('set_config', { key, value });

// Notes and folders

export const createNote = changes(['notes'], (input: NoteInput) => invoke<Note>('create_note', { input }));
/**
 * With `base` (the title and body the edit started from) the save is refused with
 * NOTE_CHANGED_ELSEWHERE when the stored note no longer holds them.
 */
export const updateNote = changes(['notes'], (id: Id, input: NoteInput, base?: NoteBase) =>
  invoke<Note>('update_note', { id, input, base }),
);
export const NOTE_CHANGED_ELSEWHERE = '笔记已在别处修改';
export interface NoteBase {
  title: string;
  content: string;
}

// Drafts of unsaved text, kept on disk by the back end until saved or given up.
export const saveDraft = (key: string, draft: object) => invoke<void>('save_draft', { key, draft });
export const listDrafts = () => invoke<{ key: string; draft: unknown }[]>('list_drafts');
export const deleteDraft = (key: string) => invoke<void>('delete_draft', { key });
/** Moves the note to the trash. */
export const deleteNote = changes(['notes', 'tags'], (id: Id) => invoke<void>('delete_note', { id }));
export const trashAllNotes = changes(['notes', 'tags'], () => invoke<number>('trash_all_notes'));
export const getNote = (id: Id) => invoke<Note>('get_note', { id });
export const listNotes = (query: NoteQuery) => invoke<PageResult<Note>>('list_notes', { query });
export const togglePin = changes(['notes'], (id: Id) => invoke<boolean>('toggle_pin', { id }));
export const moveNoteToFolder = changes(['notes'], (noteId: Id, folderId?: Id | null) =>
  invoke<void>('move_note_to_folder', { noteId, folderId }));
export const createFolder = changes(['folders'], (name: string, parentId?: Id) => invoke<Folder>('create_folder', { name, parentId }));
export const renameFolder = changes(['folders'], (id: Id, name: string) => invoke<void>('rename_folder', { id, name }));
export const deleteFolder = changes(['folders'], (id: Id) => invoke<void>('delete_folder', { id }));
export const listFolders = () => invoke<Folder[]>('list_folders');
export const moveFolder = changes(['folders'], (id: Id, newParentId: Id | null) => invoke<void>('move_folder', { id, newParentId }));
export const reorderFolders = changes(['folders'], (orderedIds: Id[]) => invoke<void>('reorder_folders', { orderedIds }));

// Search, links and graph

/** The query is trimmed; the back end's own result limit applies. */
export const searchNotes = (query: string) => invoke<SearchResult[]>('search_notes', { query: query.trim() });
export const syncNoteLinks = changes(['notes'], (sourceId: Id, targetIds: Id[]) =>
  invoke<void>('sync_note_links', { sourceId, targetIds }));
export const getBacklinks = (noteId: Id) => invoke<NoteLink[]>('get_backlinks', { noteId });
export const searchLinkTargets = (keyword: string, limit: number) =>
  invoke<[Id, string][]>('search_link_targets', { keyword, limit });
export const findNoteIdByTitleLoose = (title: string) => invoke<Id | null>('find_note_id_by_title_loose', { title });
export const getGraphData = () => invoke<GraphData>('get_graph_data');

// Trash and daily notes

export const restoreNote = changes(['notes', 'tags'], (id: Id) => invoke<void>('restore_note', { id }));
export const permanentDeleteNote = changes(['notes', 'tags'], (id: Id) => invoke<void>('permanent_delete_note', { id }));
export const listTrash = (page: number, pageSize = 20) => invoke<PageResult<TrashedNote>>('list_trash', { page, pageSize });
export const emptyTrash = changes(['notes', 'tags'], () => invoke<number>('empty_trash'));
/** `date` is "YYYY-MM-DD"; null when that day has no note. */
export const getDaily = (date: string) => invoke<Note | null>('get_daily', { date });
export const getOrCreateDaily = changes(['notes'], (date: string) => invoke<Note>('get_or_create_daily', { date }));
export const listDailyDates = (year: number, month: number) => invoke<string[]>('list_daily_dates', { year, month });

// Tags

export const createTag = changes(['tags'], (name: string, color?: string) => invoke<Tag>('create_tag', { name, color }));
export const listTags = () => invoke<Tag[]>('list_tags');
export const renameTag = changes(['tags'], (id: Id, name: string) => invoke<void>('rename_tag', { id, name }));
export const deleteTag = changes(['tags'], (id: Id) => invoke<void>('delete_tag', { id }));
export const addTagToNote = changes(['tags'], (noteId: Id, tagId: Id) => invoke<void>('add_tag_to_note', { noteId, tagId }));
export const removeTagFromNote = changes(['tags'], (noteId: Id, tagId: Id) => invoke<void>('remove_tag_from_note', { noteId, tagId }));
export const getNoteTags = (noteId: Id) => invoke<Tag[]>('get_note_tags', { noteId });
export const listNotesByTag = (tagId: Id, page = 1, pageSize = 20) =>
  invoke<PageResult<Note>>('list_notes_by_tag', { tagId, page, pageSize });

// Templates and images

export const listTemplates = () => invoke<NoteTemplate[]>('list_templates');
export const createTemplate = (input: NoteTemplateInput) => invoke<NoteTemplate>('create_template', { input });
export const updateTemplate = (id: Id, input: NoteTemplateInput) =>
  invoke<NoteTemplate>('update_template', { id, input });
export const deleteTemplate = (id: Id) => invoke<void>('delete_template', { id });
/** `base64Data` is plain standard base64, without a "data:" prefix. Resolves with the file's full path. */
export const saveNoteImage = (noteId: Id, fileName: string, base64Data: string) =>
  invoke<string>('save_note_image', { noteId, fileName, base64Data });
export const saveNoteImageFromPath = (noteId: Id, sourcePath: string) =>
  invoke<string>('save_note_image_from_path', { noteId, sourcePath });
export const scanOrphanImages = () => invoke<OrphanImageScan>('scan_orphan_images');
export const cleanOrphanImages = (paths: string[]) => invoke<OrphanImageClean>('clean_orphan_images', { paths });

// Import, conversion and export

export const scanMarkdownFolder = (path: string) => invoke<ScannedFile[]>('scan_markdown_folder', { path });
export const importSelectedFiles = changes(['folders', 'notes', 'tags'], (filePaths: string[], folderId: Id | null) =>
  invoke<ImportResult>('import_selected_files', { filePaths, folderId }));
export const openMarkdownFile = changes(['notes'], (filePath: string) => invoke<OpenMarkdownResult>('open_markdown_file', { filePath }));
export const takePendingOpenMdPath = () => invoke<string | null>('take_pending_open_md_path');
export const exportNotes = (outputDir: string, folderId: Id | null) =>
  invoke<ExportResult>('export_notes', { outputDir, folderId });
export const exportSingleNote = (id: Id, filePath: string) => invoke<void>('export_single_note', { id, filePath });
export const importPdfs = changes(['notes'], (paths: string[], folderId: Id | null) =>
  invoke<PdfImportResult[]>('import_pdfs', { paths, folderId }));
export const getConverterStatus = () => invoke<ConverterKind>('get_converter_status');
export const convertDocToDocxBase64 = (path: string) => invoke<string>('convert_doc_to_docx_base64', { path });
export const readFileAsBase64 = (path: string) => invoke<string>('read_file_as_base64', { path });
export const attachSourceFile = changes(['notes'], (noteId: Id, sourcePath: string, fileType: 'doc' | 'docx' | 'pdf') =>
  invoke<void>('attach_source_file', { noteId, sourcePath, fileType }));
export const getSourceFileAbsolutePath = (noteId: Id) =>
  invoke<string | null>('get_source_file_absolute_path', { noteId });

// AI assistant

export const listAiModels = () => invoke<AiModel[]>('list_ai_models');
export const createAiModel = (input: AiModelInput) => invoke<AiModel>('create_ai_model', { input });
export const updateAiModel = (id: Id, input: AiModelInput) => invoke<AiModel>('update_ai_model', { id, input });
export const deleteAiModel = (id: Id) => invoke<void>('delete_ai_model', { id });
export const setDefaultAiModel = (id: Id) => invoke<void>('set_default_ai_model', { id });
export const listAiConversations = () => invoke<AiConversation[]>('list_ai_conversations');
/** Sends neither title nor model: the back end's default title and default model apply. */
export const createAiConversation = () => invoke<AiConversation>('create_ai_conversation');
export const deleteAiConversation = (id: Id) => invoke<void>('delete_ai_conversation', { id });
export const updateAiConversationModel = (id: Id, modelId: Id) =>
  invoke<void>('update_ai_conversation_model', { id, modelId });
export const listAiMessages = (conversationId: Id) => invoke<AiMessage[]>('list_ai_messages', { conversationId });
/** Resolves when the answer is complete; its text arrives as "ai:token" events. */
export const sendAiMessage = (conversationId: Id, message: string, useRag: boolean) =>
  invoke<void>('send_ai_message', { conversationId, message, useRag });
export const cancelAiGeneration = (conversationId: Id) => invoke<void>('cancel_ai_generation', { conversationId });
/** The result arrives as "ai-write:token" events. */
export const aiWriteAssist = (action: AiWriteAction, selectedText: string, context: string) =>
  invoke<void>('ai_write_assist', { action, selectedText, context });
export const cancelAiWriteAssist = () => invoke<void>('cancel_ai_write_assist');

// Synchronisation

export const syncExportToFile = (scope: SyncScope, targetPath: string) =>
  invoke<SyncResult>('sync_export_to_file', { scope, targetPath });
export const syncImportFromFile = changes(ALL_TOPICS, (sourcePath: string, mode: ImportMode) =>
  invoke<SyncManifest>('sync_import_from_file', { sourcePath, mode }));
export const syncReadFileManifest = (sourcePath: string) => invoke<SyncManifest>('sync_read_file_manifest', { sourcePath });
export const syncWebdavTest = (url: string, username: string, password: string) =>
  invoke<void>('sync_webdav_test', { url, username, password });
export const syncWebdavPush = (scope: SyncScope, config: WebDavConfig) =>
  invoke<SyncResult>('sync_webdav_push', { scope, config });
/** Without a file name, this computer's own snapshot. */
export const syncWebdavPull = changes(ALL_TOPICS, (mode: ImportMode, config: WebDavConfig, filename?: string) =>
  invoke<SyncManifest>('sync_webdav_pull', { mode, config, filename }));
/** Without a file name, this computer's own snapshot. */
export const syncWebdavPreview = (config: WebDavConfig, filename?: string) =>
  invoke<SyncManifest | null>('sync_webdav_preview', { config, filename });
export const syncWebdavListSnapshots = (config: WebDavConfig) =>
  invoke<RemoteSnapshot[]>('sync_webdav_list_snapshots', { config });
export const syncSaveWebdavPassword = (username: string, password: string) =>
  invoke<void>('sync_save_webdav_password', { username, password });
export const syncHasWebdavPassword = (username: string) => invoke<boolean>('sync_has_webdav_password', { username });
export const syncListHistory = (limit = 20) => invoke<SyncHistoryItem[]>('sync_list_history', { limit });
export const syncSchedulerReload = () => invoke<void>('sync_scheduler_reload');
/** Stops the push or pull under way; it then fails as cancelled. */
export const syncStopRun = () => invoke<void>('sync_stop_run');

// Tasks

export const listTasks = (query: TaskQuery) => invoke<Task[]>('list_tasks', { query });
/** Resolves with the new task's id. */
export const createTask = changes(['tasks'], (input: CreateTaskInput) => invoke<Id>('create_task', { input }));
/** Resolves with whether anything changed. */
export const updateTask = changes(['tasks'], (id: Id, input: UpdateTaskInput) => invoke<boolean>('update_task', { id, input }));
export const toggleTaskStatus = changes(['tasks'], (id: Id) => invoke<void>('toggle_task_status', { id }));
export const deleteTask = changes(['tasks'], (id: Id) => invoke<boolean>('delete_task', { id }));
export const addTaskLink = changes(['tasks'], (taskId: Id, input: TaskLinkInput) => invoke<Id>('add_task_link', { taskId, input }));
export const removeTaskLink = changes(['tasks'], (linkId: Id) => invoke<boolean>('remove_task_link', { linkId }));
export const getTaskStats = () => invoke<TaskStats>('get_task_stats');
export const snoozeTaskReminder = changes(['tasks'], (id: Id, minutes: number) =>
  invoke<boolean>('snooze_task_reminder', { id, minutes }));
