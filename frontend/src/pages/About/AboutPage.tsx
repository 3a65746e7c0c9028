import { useEffect, useState, type ReactNode } from 'react';
import { Button, Card, Descriptions, Spin, Tooltip, Typography } from 'antd';
import { ExternalLink, FolderOpen, Settings } from 'lucide-react';
import { useNavigate } from 'react-router';
import { getSystemInfo } from '../../api/commands';
import { openPath, openUrl } from '../../api/shell';
import type { SystemInfo } from '../../api/types';
import { UpdateModal } from '../../components/UpdateModal';
import { showError } from '../../feedback';
import { PRODUCT_SITE } from '../Settings/addresses';
import { CheckUpdateButton } from '../Settings/components/SoftwareUpdateCard';
import { useUpdateCheck } from '../Settings/useUpdateCheck';

/** What lies in the data directory, as the migration guide lists it. */
export const DATA_ITEMS: [string, string][] = [
  ['app.db', ' — 笔记/文件夹/标签/链接/AI 对话等元数据（SQLite）'],
  ['lw_assets/', ' — 笔记中插入的图片'],
  ['pdfs/', ' — 导入的 PDF 原始文件'],
  ['sources/', ' — 导入的 Word (.docx/.doc) 原始文件'],
  ['settings.json', ' — 应用偏好（主题、窗口状态等）'],
];

const mono = { fontFamily: 'JetBrains Mono, Fira Code, Consolas, monospace' };

/** A value of the system card with its action at the right end of the row. */
function ValueRow({ value, action }: { value: ReactNode; action: ReactNode }) {
  return (
    <div className="flex items-center justify-between" style={{ gap: 8 }}>
      <div className="min-w-0" style={{ fontSize: 13 }}>
        {value}
      </div>
      <div className="shrink-0">{action}</div>
    </div>
  );
}

function MigrationGuide() {
  return (
    <Card title="数据迁移说明" size="small" data-about-card="migration">
      <Typography.Paragraph type="secondary" style={{ fontSize: 13, marginBottom: 8 }}>
        数据按类型分散在应用数据目录下的多个文件/子目录中：
      </Typography.Paragraph>
      <ul style={{ fontSize: 13, paddingLeft: 20, marginBottom: 8, listStyle: 'disc' }} data-data-items="">
        {DATA_ITEMS.map(([name, text]) => (
          <li key={name} style={{ marginBottom: 2 }}>
            <code style={mono}>{name}</code>
            {text}
          </li>
        ))}
      </ul>
      <Typography.Paragraph type="secondary" style={{ fontSize: 13, marginBottom: 8 }}>
        迁移步骤：
      </Typography.Paragraph>
      <ol style={{ fontSize: 13, paddingLeft: 20, marginBottom: 0, listStyle: 'decimal' }}>
        <li style={{ marginBottom: 4 }}>关闭应用</li>
        <li style={{ marginBottom: 4 }}>把上述所有文件/目录整体复制到新电脑的相同路径（点击上方"打开数据目录"定位）</li>
        <li>启动应用即可</li>
      </ol>
      <Typography.Paragraph type="secondary" style={{ fontSize: 12, marginTop: 8, marginBottom: 0 }}>
        也可以使用 <strong>设置 → 导出 Markdown</strong> 将笔记导出为通用格式，便于导入其他工具。
      </Typography.Paragraph>
    </Card>
  );
}

/** What the running copy is and where its data lies. */
export function AboutPage() {
  const navigate = useNavigate();
  const [info, setInfo] = useState<SystemInfo | null>(null);
  const [loading, setLoading] = useState(true);
  const updates = useUpdateCheck();

  useEffect(() => {
    let live = true;
    getSystemInfo()
      .then(
        (read) => live && setInfo(read),
        (e) => live && showError(e),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  const openDataDir = () => {
    if (!info?.dataDir) return;
    openPath(info.dataDir).catch((e) => showError(e, '打开目录失败: '));
  };

  return (
    <div data-page="AboutPage" className="mx-auto flex w-full flex-col" style={{ maxWidth: '42rem', gap: 16 }}>
      <div className="flex items-center justify-between">
        <div>
          <Typography.Title level={3} style={{ margin: '0 0 4px' }}>
            关于
          </Typography.Title>
          <Typography.Text type="secondary">系统信息和应用版本</Typography.Text>
        </div>
        <Button icon={<Settings size={14} />} onClick={() => navigate('/settings')}>
          前往设置
        </Button>
      </div>
      <Card title="系统信息" size="small" data-about-card="system">
        {loading ? (
          <div className="flex justify-center" style={{ padding: '32px 0' }}>
            <Spin />
          </div>
        ) : info ? (
          <Descriptions
            bordered
            size="small"
            column={1}
            items={[
              { key: 'os', label: '操作系统', children: info.os },
              { key: 'arch', label: 'CPU 架构', children: info.arch },
              {
                key: 'version',
                label: '应用版本',
                children: (
                  <ValueRow
                    value={`v${info.appVersion}`}
                    action={<CheckUpdateButton size="small" type="link" checking={updates.checking} onClick={updates.check} />}
                  />
                ),
              },
              {
                key: 'site',
                label: '官网',
                children: (
                  <ValueRow
                    value={PRODUCT_SITE}
                    action={
                      <Tooltip title="在浏览器中打开">
                        <Button
                          size="small"
                          type="link"
                          aria-label="在浏览器中打开"
                          icon={<ExternalLink size={14} />}
                          onClick={() => openUrl(PRODUCT_SITE).catch((e) => showError(e))}
                        />
                      </Tooltip>
                    }
                  />
                ),
              },
              {
                key: 'dataDir',
                label: '数据目录',
                children: (
                  <ValueRow
                    value={
                      <Typography.Text copyable={{ text: info.dataDir }} style={{ fontSize: 13, wordBreak: 'break-all' }} data-data-dir="">
                        {info.dataDir}
                      </Typography.Text>
                    }
                    action={
                      <Tooltip title="在文件管理器中打开">
                        <Button
                          size="small"
                          type="link"
                          aria-label="在文件管理器中打开"
                          icon={<FolderOpen size={14} />}
                          onClick={openDataDir}
                        />
                      </Tooltip>
                    }
                  />
                ),
              },
            ]}
          />
        ) : (
          <Typography.Text type="danger">无法获取系统信息</Typography.Text>
        )}
      </Card>
      {info ? <MigrationGuide /> : null}
      <UpdateModal open={updates.dialogOpen} onClose={updates.closeDialog} update={updates.update} />
    </div>
  );
}
