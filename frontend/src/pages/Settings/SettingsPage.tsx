import { Typography } from 'antd';
import { useFolderOptions } from '../../stores/folderStore';
import { AiModelSettings } from './components/AiModelSettings';
import { ExportCard } from './components/ExportCard';
import { ImportCard } from './components/ImportCard';
import { MaintenanceCard } from './components/MaintenanceCard';
import { ReminderTimeCard } from './components/ReminderTimeCard';
import { SoftwareUpdateCard } from './components/SoftwareUpdateCard';
import { StartupCard } from './components/StartupCard';
import { SyncSettings } from './components/SyncSettings';
import { TemplateSettings } from './components/TemplateSettings';

/** Everything the user configures or runs by hand, one card per subject. */
export function SettingsPage() {
  // The import and export cards' folder choices, following changes to the folders.
  const folders = useFolderOptions();
  return (
    <div data-page="SettingsPage" className="mx-auto flex w-full flex-col" style={{ maxWidth: '42rem', gap: 16 }}>
      <div>
        <Typography.Title level={3} style={{ margin: 0 }}>
          设置
        </Typography.Title>
        <Typography.Text type="secondary">应用配置与 AI 模型管理</Typography.Text>
      </div>
      <SoftwareUpdateCard />
      <StartupCard />
      <ReminderTimeCard />
      <ImportCard folders={folders} />
      <ExportCard folders={folders} />
      <AiModelSettings />
      <TemplateSettings />
      <SyncSettings />
      <MaintenanceCard />
    </div>
  );
}
