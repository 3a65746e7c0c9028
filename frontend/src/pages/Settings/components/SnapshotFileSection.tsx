// The sync card's "本地 ZIP": export the library to a snapshot file or import one, with the entry
// the run is at.

import { Button, Divider } from 'antd';
import { Download, Upload } from 'lucide-react';
import type { TransferProgress as Progressed } from '../../../api/types';
import { TransferProgress } from './TransferProgress';

export interface SnapshotFileSectionProps {
  exporting: boolean;
  importing: boolean;
  progress: Progressed | null;
  onExport: () => void;
  onImport: () => void;
}

export function SnapshotFileSection({ exporting, importing, progress, onExport, onImport }: SnapshotFileSectionProps) {
  return (
    <>
      <Divider plain>本地 ZIP</Divider>
      <div className="flex flex-wrap" style={{ gap: 8 }}>
        <Button type="primary" icon={<Upload size={14} />} loading={exporting} onClick={onExport}>
          导出到 ZIP
        </Button>
        <Button icon={<Download size={14} />} loading={importing} onClick={onImport}>
          从 ZIP 导入
        </Button>
      </div>
      {(exporting || importing) && progress ? (
        <div style={{ maxWidth: 420, marginTop: 8 }}>
          <TransferProgress progress={progress} verb={exporting ? '正在导出' : '正在导入'} />
        </div>
      ) : null}
    </>
  );
}
