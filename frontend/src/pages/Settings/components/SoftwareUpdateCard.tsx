import { useEffect, useState } from 'react';
import { Button, Card, Typography } from 'antd';
import { RefreshCw } from 'lucide-react';
import { getSystemInfo } from '../../../api/commands';
import { openUrl } from '../../../api/shell';
import { UpdateModal } from '../../../components/UpdateModal';
import { showError } from '../../../feedback';
import { PRODUCT_SITE } from '../addresses';
import { useUpdateCheck } from '../useUpdateCheck';

/** The button that checks for an update, with its spinning icon while the check runs. */
export function CheckUpdateButton({ checking, onClick, ...rest }: { checking: boolean; onClick(): void; size?: 'small'; type?: 'link' }) {
  return (
    <Button
      {...rest}
      icon={<RefreshCw size={14} />}
      loading={checking ? { icon: <RefreshCw size={14} className="animate-spin" /> } : false}
      onClick={onClick}
    >
      检查更新
    </Button>
  );
}

/** The card "软件更新": a manual update check, the running version and the product's site. */
export function SoftwareUpdateCard() {
  const [version, setVersion] = useState('0.1.0');
  const updates = useUpdateCheck();

  useEffect(() => {
    let live = true;
    getSystemInfo().then(
      (info) => live && setVersion(info.appVersion),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <Card title="软件更新" size="small" data-settings-card="update">
      <div className="flex flex-wrap items-center" style={{ gap: 12 }}>
        <CheckUpdateButton checking={updates.checking} onClick={updates.check} />
        <Typography.Text type="secondary">当前版本: {version}</Typography.Text>
        <Button size="small" type="link" onClick={() => openUrl(PRODUCT_SITE).catch((e) => showError(e))}>
          官网 {PRODUCT_SITE}
        </Button>
      </div>
      <UpdateModal open={updates.dialogOpen} onClose={updates.closeDialog} update={updates.update} />
    </Card>
  );
}
