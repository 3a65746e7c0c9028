// The texts of the sync card: the stored password's, and the questions before a snapshot
// replaces this library.

import type { SyncManifest } from '../../api/types';

// The password is sealed for this computer and kept in the library's own configuration, so the
// texts say that rather than naming a system key store.
export const PASSWORD_TEXTS = {
  storedPlaceholder: '•••••（已加密保存在本机，留空使用）',
  saveButton: '加密保存密码',
  offerTitle: '是否在本机加密保存密码？',
  offerText: '保存后下次无需再填写密码，后台自动同步也可直接使用。密码加密后保存在本机，只有这台电脑能解开；同步包里不会带上它。',
  saved: '密码已加密保存到本机',
  notSaved: '地址和用户名已保存；密码仅本次会话有效，关闭应用后推送或拉取前需重新填写；自动同步需要先保存密码',
};

export type Ask = { title: string; content: string; okText: string };

/** What both modes replace: the notes of this library by the snapshot's. */
export const replacedNotes = (local: number, incoming: number) =>
  `本机现有 ${local} 条笔记，将被替换为同步包中的 ${incoming} 条笔记。`;

/** What this computer changed since it last pushed or exported, when anything. */
export function unsentText(snapshot: SyncManifest): string {
  const unsent = snapshot.unsent;
  if (!unsent || unsent.count === 0) return '';
  const titles = unsent.titles.map((t) => `“${t.trim() || '无标题'}”`).join('、');
  const more = unsent.count > unsent.titles.length ? ' 等' : '';
  return `自本机上次推送或导出以来，有 ${unsent.count} 条笔记新建、修改或删除（${titles}${more}），继续后这些更改将不在资料库中，只留在本次的安全副本里（可在同步历史中“恢复”）。`;
}

/**
 * The confirmation before an import or pull of `snapshot`: overwrite mode keeps its own and names
 * the notes replaced; merge mode asks only when the snapshot carries notes, which replace ours.
 */
export function replaceAsk(overwriteAsk: Ask | null, mergeTitle: string, snapshot: SyncManifest, localNotes: number): Ask | null {
  if (!snapshot.scope.notes) return overwriteAsk;
  const notes = replacedNotes(localNotes, snapshot.stats.notesCount) + unsentText(snapshot);
  if (overwriteAsk) return { ...overwriteAsk, content: `${notes}${overwriteAsk.content}` };
  return {
    title: mergeTitle,
    content: `合并模式只添加本地没有的图片、PDF、Word 文件，笔记则整体替换：${notes}确定继续？`,
    okText: '继续',
  };
}
