// Snapshot files on this computer: export the library to a ZIP, import one over it, and restore
// the safety copy an import or pull left.

import { message } from 'antd';
import { syncExportToFile, syncImportFromFile, syncReadFileManifest } from '../../../api/commands';
import { saveDialog } from '../../../api/shell';
import type { ImportMode, SyncHistoryItem, SyncScope } from '../../../api/types';
import { showError } from '../../../feedback';
import { holdAutoPush } from '../autoPushHold';
import { choosePaths } from '../components/ImportCard';
import { replaceLibrary } from '../replaceLibrary';
import { snapshotFileName } from '../settingsFormat';
import { replaceAsk, replacedNotes } from '../syncQuestions';
import type { SyncRuns } from './useSyncRuns';

const ZIP_FILTER = [{ name: 'ZIP', extensions: ['zip'] }];

const OVERWRITE_IMPORT = {
  title: '覆盖式导入 — 危险操作',
  content: '当前本地所有笔记、图片、PDF、Word 都会被清空并替换为该 ZIP 包里的数据。此操作不可撤销。确定继续？',
  okText: '我已备份，继续',
};

export function useSnapshotFiles(runs: SyncRuns, scope: SyncScope, mode: ImportMode) {
  const { run, countsFor } = runs;

  const exportZip = async () => {
    let path: string | null;
    try {
      path = await saveDialog({ defaultPath: snapshotFileName(new Date()), filters: ZIP_FILTER });
    } catch (e) {
      return showError(e, '导出失败: ');
    }
    if (!path) return;
    const target = path;
    await run('exporting', '导出失败: ', async () => {
      const { stats } = await syncExportToFile(scope, target);
      message.success(`已导出：${stats.notesCount} 条笔记 / ${stats.imagesCount + stats.pdfsCount + stats.sourcesCount} 个资产`);
    }).catch(() => {});
  };

  const importZip = async () => {
    const [path] = await choosePaths({ multiple: false, filters: ZIP_FILTER });
    if (!path) return;
    const chosenMode = mode;
    const answered = await holdAutoPush();
    const counts = await countsFor('importing', '导入失败: ', () => syncReadFileManifest(path));
    if (!counts) return answered();
    void replaceLibrary(
      'import',
      replaceAsk(chosenMode === 'overwrite' ? OVERWRITE_IMPORT : null, '合并导入 — 笔记将被替换', counts.snapshot, counts.localNotes),
      () =>
        run('importing', '导入失败: ', async () => {
          const m = await syncImportFromFile(path, chosenMode);
          message.success(`已导入：来自 ${m.device}（${m.exportedAt}），${m.stats.notesCount} 条笔记`);
        }),
      answered,
    );
  };

  /**
   * Brings back the library as it was before an import or pull, from that run's safety copy.
   * `asking` runs once the question is about to be shown.
   */
  const restore = async (item: SyncHistoryItem, asking: () => void) => {
    const path = item.safetyCopy;
    if (!path) return;
    const answered = await holdAutoPush();
    const counts = await countsFor('importing', '恢复失败: ', () => syncReadFileManifest(path));
    if (!counts) return answered();
    asking();
    void replaceLibrary(
      'import',
      {
        title: `恢复到 ${item.startedAt} 之前的资料库`,
        content: `${replacedNotes(counts.localNotes, counts.snapshot.stats.notesCount)}恢复前会先为当前资料库再留一份安全副本。确定继续？`,
        okText: '恢复',
      },
      () =>
        run('importing', '恢复失败: ', async () => {
          const m = await syncImportFromFile(path, 'overwrite');
          message.success(`已恢复：${m.stats.notesCount} 条笔记（${m.exportedAt}）`);
        }),
      answered,
    );
  };

  return { exportZip, importZip, restore };
}
