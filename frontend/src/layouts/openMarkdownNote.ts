import { message } from 'antd';
import { openMarkdownFile } from '../api/commands';

/**
 * Opens a Markdown file from disk as a note and shows its editor. A note whose file changed on
 * disk was brought up to date, which the user is told. Rejects with the command's error.
 */
export async function openMarkdownNote(path: string, navigate: (to: string) => void): Promise<void> {
  const result = await openMarkdownFile(path);
  if (result.wasSynced) message.info('已根据最新 md 文件同步笔记内容');
  navigate(`/notes/${result.noteId}`);
}
