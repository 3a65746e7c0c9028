import { useEffect, useMemo, useState, type KeyboardEvent } from 'react';
import { Card, TimePicker, message } from 'antd';
import dayjs, { type Dayjs } from 'dayjs';
import { getConfig, setConfig } from '../../../api/commands';
import { isComposing } from '../../../utils/ime';
import { showError } from '../../../feedback';
import { DEFAULT_REMINDER_TIME, reminderTimeOf } from '../settingsFormat';
import { SettingRow } from './SettingRow';

/** HH:mm as a time of today, for the picker. */
const timeOfDay = (text: string) => {
  const [h, m] = text.split(':').map(Number);
  return dayjs().hour(h).minute(m).second(0).millisecond(0);
};

/** Enter that ends an IME composition belongs to the composition, not to the picker. */
const keepComposingEnter = (e: KeyboardEvent) => {
  if (e.key === 'Enter' && isComposing(e)) e.stopPropagation();
};

/** The card "待办提醒": the time of day at which tasks without a time of their own remind. */
export function ReminderTimeCard() {
  const [time, setTime] = useState(DEFAULT_REMINDER_TIME);
  const shown = useMemo(() => timeOfDay(time), [time]);

  useEffect(() => {
    let live = true;
    getConfig('all_day_reminder_time').then(
      (value) => live && setTime(reminderTimeOf(value)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const change = async (value: Dayjs | null) => {
    const text = value ? value.format('HH:mm') : DEFAULT_REMINDER_TIME;
    try {
      await setConfig('all_day_reminder_time', text);
      setTime(text);
      message.success(`全天任务提醒时刻已设为 ${text}`);
    } catch (e) {
      showError(e, '保存失败: ');
    }
  };

  return (
    <Card title="待办提醒" size="small" data-settings-card="reminder">
      <SettingRow label="全天任务的提醒时刻" hint="不带具体时间的任务，以该时刻为基准触发提醒">
        <span onKeyDownCapture={keepComposingEnter}>
          <TimePicker
            value={shown}
            format="HH:mm"
            minuteStep={5}
            allowClear={false}
            style={{ width: 120 }}
            onChange={change}
            data-setting="reminder-time"
          />
        </span>
      </SettingRow>
    </Card>
  );
}
