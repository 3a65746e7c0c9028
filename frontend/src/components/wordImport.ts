// Word files become notes in the page: the back end hands over the file's bytes (an old .doc
// converted to .docx first) and stores what the page makes of them. This module is the one entry
// the new-note dialog and the settings page's import card call.

import mammoth from 'mammoth';
import {
  attachSourceFile,
  convertDocToDocxBase64,
  createNote,
  getNote,
  readFileAsBase64,
  saveNoteImage,
  updateNote,
} from '../api/commands';
import type { Id, Note } from '../api/types';
import { assetUrl, errorText } from '../bridge';
import { htmlAsMarkdown } from './htmlAsMarkdown';

export interface WordImportRow {
  sourcePath: string;
  /** Null when the file failed. */
  noteId: Id | null;
  title: string | null;
  error: string | null;
  warnings: string[];
}

export interface WordImportResult {
  note: Note;
  warnings: string[];
}

/** What an old .doc that could not be converted becomes: it points to the source-file button. */
export const DOC_PLACEHOLDER_HTML = [
  '<p>⚠️ <strong>未能解析此 .doc 文件正文</strong></p>',
  '<p>系统未检测到 Microsoft Office 或 WPS Office 的 COM 自动化接口（错误码常见为 0x80040154 REGDB_E_CLASSNOTREG）。</p>',
  '<p>当前可用：通过下方"DOC"按钮用系统默认应用打开原文件。</p>',
  '<p>装上 Office 或 WPS（确认 OLE 自动化可用）后，重新导入即可解析正文并支持全文搜索。</p>',
].join('');

/** An old Word file by its name: ".doc" at the end, in any case. */
export const isOldWordFile = (path: string) => path.toLowerCase().endsWith('.doc');

/** The note title of a file: its name without the extension (a leading dot is no extension). */
export function fileStem(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  if (!name) return '未命名';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

function base64ToBytes(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

const sourceKept = async (noteId: Id, path: string, type: 'doc' | 'docx', warnings: string[]) => {
  try {
    await attachSourceFile(noteId, path, type);
  } catch (e) {
    warnings.push(`原文件保存失败: ${errorText(e)}`);
  }
};

// An img element whose src is a base64 data address of an image: the attributes before src,
// the content type, the data and the attributes after it.
const DATA_IMAGE = /<img\s+([^>]*?)src="data:(image\/[A-Za-z0-9+]+);base64,([^"]*)"([^>]*)>/g;

/**
 * Stores each embedded picture as a file of the note, one after another, and points its img
 * element at the file. A picture that cannot be stored keeps its data address.
 */
export async function movePicturesOut(html: string, noteId: Id): Promise<string> {
  const replacements: [string, string][] = [];
  let counter = 0;
  for (const m of html.matchAll(DATA_IMAGE)) {
    const [matched, before, type, data, after] = m;
    const ext = type.slice(type.indexOf('/') + 1).split('+')[0] || 'png';
    const fileName = `word-${Date.now()}-${counter++}.${ext}`;
    try {
      const path = await saveNoteImage(noteId, fileName, data);
      replacements.push([matched, `<img ${before}src="${assetUrl(path)}"${after}>`]);
    } catch {
      // The picture stays in the note as it came.
    }
  }
  let out = html;
  for (const [from, to] of replacements) {
    const at = out.indexOf(from);
    if (at >= 0) out = out.slice(0, at) + to + out.slice(at + from.length);
  }
  return out;
}

/** Turns one .doc or .docx file into a note whose content is the document as Markdown. */
export async function importWordFile(path: string, folderId: Id | null = null): Promise<WordImportResult> {
  const old = isOldWordFile(path);
  const title = fileStem(path);
  const warnings: string[] = [];

  let base64: string;
  try {
    base64 = old ? await convertDocToDocxBase64(path) : await readFileAsBase64(path);
  } catch (e) {
    if (!old) throw e;
    warnings.push(`.doc 转换失败：${errorText(e)}\n请安装 Microsoft Office 或 WPS Office 后重新导入即可解析正文。`);
    const note = await createNote({ title, content: DOC_PLACEHOLDER_HTML, folder_id: folderId });
    await sourceKept(note.id, path, 'doc', warnings);
    return { note: await getNote(note.id), warnings };
  }

  const bytes = base64ToBytes(base64);
  const converted = await mammoth.convertToHtml(
    { arrayBuffer: bytes.buffer as ArrayBuffer },
    {
      convertImage: mammoth.images.imgElement(async (image) => ({
        src: `data:${image.contentType};base64,${await image.readAsBase64String()}`,
      })),
    },
  );
  const html = converted.value || '<p></p>';
  for (const m of converted.messages) if (m.type === 'warning' || m.type === 'error') warnings.push(m.message);

  // Kept as the rich text it is; should the conversion fail, the HTML stays and nothing is lost.
  const asMarkdown = (text: string) => {
    try {
      return htmlAsMarkdown(text);
    } catch (e) {
      warnings.push(`正文转换失败，保留为 HTML: ${errorText(e)}`);
      return text;
    }
  };
  // Pictures are stored under the note, so a document with pictures is written twice.
  const pictures = html.search(DATA_IMAGE) >= 0;
  const note = await createNote({ title, content: pictures ? html : asMarkdown(html), folder_id: folderId });
  if (pictures) {
    const moved = await movePicturesOut(html, note.id);
    await updateNote(note.id, { title, content: asMarkdown(moved), folder_id: folderId });
  }
  await sourceKept(note.id, path, old ? 'doc' : 'docx', warnings);
  return { note: await getNote(note.id), warnings };
}

/**
 * Imports the files one after another, each into a note of its own in `folderId`; never fails as
 * a whole: a file that fails gets a row with its error.
 */
export async function importWordFiles(paths: string[], folderId: Id | null = null): Promise<WordImportRow[]> {
  const rows: WordImportRow[] = [];
  for (const sourcePath of paths) {
    try {
      const { note, warnings } = await importWordFile(sourcePath, folderId);
      rows.push({ sourcePath, noteId: note.id, title: note.title, error: null, warnings });
    } catch (e) {
      rows.push({ sourcePath, noteId: null, title: null, error: errorText(e), warnings: [] });
    }
  }
  return rows;
}
