import { useEffect, useState } from 'react';
import { Card, Switch, message } from 'antd';
import { Power } from 'lucide-react';
import { getConfig, setConfig } from '../../../api/commands';
import { disableAutostart, enableAutostart, isAutostartEnabled } from '../../../api/shell';
import { showError } from '../../../feedback';
import { CardTitle, SettingRow } from './SettingRow';

/** The card "启动设置": launch at login, and starting minimised to the tray when launched so. */
export function StartupCard() {
  const [autostart, setAutostart] = useState(false);
  const [autostartBusy, setAutostartBusy] = useState(false);
  const [minimized, setMinimized] = useState(false);
  const [minimizedBusy, setMinimizedBusy] = useState(false);

  useEffect(() => {
    let live = true;
    isAutostartEnabled().then(
      (on) => live && setAutostart(on === true),
      () => {},
    );
    getConfig('start_minimized').then(
      (value) => live && setMinimized(value === '1'),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const changeAutostart = async (on: boolean) => {
    setAutostartBusy(true);
    try {
      await (on ? enableAutostart() : disableAutostart());
      setAutostart(on);
      message.success(on ? '已开启开机启动' : '已关闭开机启动');
    } catch (e) {
      showError(e, '设置失败: ');
    } finally {
      setAutostartBusy(false);
    }
  };

  const changeMinimized = async (on: boolean) => {
    setMinimizedBusy(true);
    try {
      await setConfig('start_minimized', on ? '1' : '0');
      setMinimized(on);
    } catch (e) {
      showError(e, '保存失败: ');
    } finally {
      setMinimizedBusy(false);
    }
  };

  return (
    <Card title={<CardTitle icon={<Power size={16} />}>启动设置</CardTitle>} size="small" data-settings-card="startup">
      <SettingRow label="开机自动启动" hint="登录系统后自动打开闻渊，用于定时提醒等后台任务">
        <Switch checked={autostart} loading={autostartBusy} onChange={changeAutostart} data-setting="autostart" />
      </SettingRow>
      <div style={{ borderTop: '1px solid var(--ant-color-border-secondary, #f0f0f0)', marginTop: 12, paddingTop: 12 }} data-startup-divider="">
        <SettingRow label="启动时最小化到托盘" hint="仅在开机自动启动时生效；手动双击打开仍会正常显示窗口">
          <Switch
            checked={minimized}
            loading={minimizedBusy}
            disabled={!autostart}
            onChange={changeMinimized}
            data-setting="start-minimized"
          />
        </SettingRow>
      </div>
    </Card>
  );
}
