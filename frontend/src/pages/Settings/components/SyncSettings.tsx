// The card "同步": what a snapshot takes, snapshot files on this computer, the WebDAV folder with
// its stored password, automatic pushes and the history of every run.

import { useEffect, useState } from 'react';
import { Alert, Button, Card, Divider } from 'antd';
import { History } from 'lucide-react';
import type { ImportMode, SyncScope } from '../../../api/types';
import { useAutoSync } from '../hooks/useAutoSync';
import { useSnapshotFiles } from '../hooks/useSnapshotFiles';
import { useSyncRuns } from '../hooks/useSyncRuns';
import { useWebDavSettings } from '../hooks/useWebDavSettings';
import { AutoSyncSection } from './AutoSyncSection';
import { DeviceSnapshotsDialog } from './DeviceSnapshotsDialog';
import { SnapshotFileSection } from './SnapshotFileSection';
import { SyncHistoryDialog } from './SyncHistoryDialog';
import { FULL_SCOPE, SyncScopeChoice } from './SyncScopeChoice';
import { WebDavSection } from './WebDavSection';

export { PASSWORD_TEXTS } from '../syncQuestions';

export function SyncSettings() {
  const [scope, setScope] = useState<SyncScope>(FULL_SCOPE);
  const [mode, setMode] = useState<ImportMode>('overwrite');
  const [historyOpen, setHistoryOpen] = useState(false);
  const runs = useSyncRuns();
  const files = useSnapshotFiles(runs, scope, mode);
  const webdav = useWebDavSettings(runs, scope, mode);
  const auto = useAutoSync(runs);
  const { busy, live, loadHistory } = runs;
  const { load: loadWebDav } = webdav;
  const { load: loadAuto } = auto;

  // The stored settings one after the other, then the history.
  useEffect(() => {
    void (async () => {
      await loadWebDav();
      if (!live.current) return;
      await loadAuto();
      if (live.current) void loadHistory();
    })();
  }, [loadWebDav, loadAuto, live, loadHistory]);

  return (
    <Card title="同步" size="small" data-settings-card="sync">
      <Alert showIcon type="info" style={{ marginBottom: 16 }} title="将笔记、图片、PDF、Word 等数据同步到 WebDAV 云盘（如坚果云），或导出为 ZIP 文件" />
      <SyncScopeChoice scope={scope} onScope={setScope} mode={mode} onMode={setMode} />
      <SnapshotFileSection
        exporting={busy.exporting}
        importing={busy.importing}
        progress={runs.fileProgress}
        onExport={files.exportZip}
        onImport={files.importZip}
      />
      <WebDavSection webdav={webdav} busy={busy} />
      <AutoSyncSection auto={auto} />

      <Divider />
      <Button size="small" icon={<History size={14} />} onClick={() => setHistoryOpen(true)}>
        查看同步历史
      </Button>

      <DeviceSnapshotsDialog
        open={webdav.deviceOpen}
        loading={busy.listing}
        snapshots={webdav.remote}
        pulling={busy.pulling}
        onPull={webdav.pullFrom}
        onClose={webdav.closeDevices}
      />
      <SyncHistoryDialog
        open={historyOpen}
        history={runs.history}
        onClose={() => setHistoryOpen(false)}
        onRestore={(item) => void files.restore(item, () => setHistoryOpen(false))}
      />
    </Card>
  );
}
