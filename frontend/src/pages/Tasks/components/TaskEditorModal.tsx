import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { App, Button, Checkbox, DatePicker, Dropdown, Input, Modal, Segmented, Select, Tag, TimePicker, theme, type InputRef } from 'antd';
import dayjs, { type Dayjs } from 'dayjs';
import { FileText, Folder, Link2, Plus } from 'lucide-react';
import { addTaskLink, createTask, getConfig, removeTaskLink, updateTask } from '../../../api/commands';
import { openDialog, pickedPaths } from '../../../api/shell';
import type { Note, Task, TaskLinkInput, TaskLinkKind } from '../../../api/types';
import { isComposing } from '../../../utils/ime';
import {
  allDayTimeOf,
  comingSaturday,
  dueText,
  folderLabel,
  formatReminderMoment,
  parseDue,
  reminderMoment,
} from '../taskDates';
import { LinkKindIcon, linkText, PRIORITIES, PriorityDot, REMIND_OFFSETS } from '../taskMeta';
import { NotePicker } from './NotePicker';
import { showError } from '../../../feedback';

export interface TaskEditorModalProps {
  open: boolean;
  /** The task to edit; absent for a new one. */
  editing?: Task | null;
  presetPriority?: number;
  presetDate?: string;
  onClose: () => void;
  /** After a save; `stayOpen` when the dialog stays for the next new task. */
  onSaved: (stayOpen: boolean) => void;
}

/** A link in the dialog; `key` keeps its tag apart from its neighbours when one is removed. */
interface DraftLink extends TaskLinkInput {
  key: number;
}

const LINK_COLORS: Record<TaskLinkKind, string> = { note: 'blue', path: 'purple', url: 'green' };
const NO_OFFSET = -1;


export function TaskEditorModal({ open, editing, presetPriority, presetDate, onClose, onSaved }: TaskEditorModalProps) {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [priority, setPriority] = useState(1);
  const [important, setImportant] = useState(false);
  const [due, setDue] = useState<Dayjs | null>(null);
  const [allDay, setAllDay] = useState(true);
  const [offset, setOffset] = useState<number | null>(null);
  const [links, setLinks] = useState<DraftLink[]>([]);
  const [allDayTime, setAllDayTime] = useState('09:00');
  const [saving, setSaving] = useState(false);
  const [keepOpen, setKeepOpen] = useState(false);
  const [picker, setPicker] = useState(false);
  const [addressBox, setAddressBox] = useState(false);
  const [address, setAddress] = useState('');
  const titleRef = useRef<InputRef>(null);
  const nextKey = useRef(1);

  // The dialog's opening motion ends after a short while; by then the user may be typing elsewhere.
  const focusTitleUnlessTyping = () => {
    const at = document.activeElement;
    if (!(at instanceof HTMLInputElement || at instanceof HTMLTextAreaElement)) titleRef.current?.focus();
  };

  const draft = (l: TaskLinkInput): DraftLink => ({ kind: l.kind, target: l.target, label: l.label ?? null, key: nextKey.current++ });

  useEffect(() => {
    if (!open) return;
    let current = true;
    getConfig('all_day_reminder_time').then(
      (v) => current && setAllDayTime(allDayTimeOf(v)),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    if (editing) {
      setTitle(editing.title);
      setDescription(editing.description ?? '');
      setPriority(editing.priority);
      setImportant(editing.important);
      setOffset(editing.remind_before_minutes ?? null);
      setDue(parseDue(editing.due_date));
      setAllDay(!editing.due_date || editing.due_date.length <= 10);
      setLinks(editing.links.map(draft));
    } else {
      setTitle('');
      setDescription('');
      setPriority(presetPriority ?? 1);
      setImportant(false);
      setDue(presetDate ? dayjs(presetDate).startOf('day') : null);
      setAllDay(true);
      setOffset(null);
      setLinks([]);
    }
    setKeepOpen(false);
    setPicker(false);
    setAddressBox(false);
    setAddress('');
  }, [open, editing, presetPriority, presetDate]);

  const pickDate = (d: Dayjs | null) => {
    if (!d) return setDue(null);
    if (allDay) return setDue(d.startOf('day'));
    const time = due ?? d.hour(9).minute(0);
    setDue(d.startOf('day').hour(time.hour()).minute(time.minute()).second(0));
  };

  const toggleAllDay = (on: boolean) => {
    setAllDay(on);
    if (due) setDue(on ? due.startOf('day') : due.startOf('day').hour(9));
  };

  const pickTime = (t: Dayjs | null) => {
    if (t && due) setDue(due.hour(t.hour()).minute(t.minute()).second(0));
  };

  const addNote = (note: Note) => {
    const target = String(note.id);
    if (links.some((l) => l.kind === 'note' && l.target === target)) {
      message.info('该笔记已关联');
      return;
    }
    setLinks((list) => [...list, draft({ kind: 'note', target, label: note.title })]);
  };

  const addFolder = async () => {
    try {
      const [path] = pickedPaths(await openDialog({ directory: true, multiple: false }));
      if (typeof path === 'string') setLinks((list) => [...list, draft({ kind: 'path', target: path, label: folderLabel(path) })]);
    } catch (e) {
      showError(e, '选择目录失败: ', message);
    }
  };

  const addAddress = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isComposing(e)) return;
    const text = address.trim();
    if (!text) return;
    setLinks((list) => [...list, draft({ kind: 'url', target: text, label: text })]);
    setAddress('');
    setAddressBox(false);
  };

  const save = async () => {
    const trimmed = title.trim();
    if (!trimmed) {
      message.warning('请填写任务标题');
      return;
    }
    if (saving) return;
    setSaving(true);
    const dueValue = due ? dueText(due, allDay) : null;
    const desc = description.trim();
    const stayOpen = !editing && keepOpen;
    try {
      if (editing) {
        await updateTask(editing.id, {
          title: trimmed,
          // An emptied description is cleared; null would leave the stored one.
          description: desc || (editing.description ? '' : null),
          priority,
          important,
          due_date: dueValue ?? undefined,
          clear_due_date: dueValue === null,
          remind_before_minutes: offset ?? undefined,
          clear_remind_before_minutes: offset === null,
        });
        for (const old of editing.links) await removeTaskLink(old.id).catch(() => {});
        for (const { kind, target, label } of links) await addTaskLink(editing.id, { kind, target, label }).catch(() => {});
        message.success('已保存');
      } else {
        await createTask({
          title: trimmed,
          description: desc || null,
          priority,
          important,
          due_date: dueValue,
          remind_before_minutes: offset,
          links: links.map(({ kind, target, label }) => ({ kind, target, label })),
        });
        message.success('已创建');
      }
      if (stayOpen) {
        setTitle('');
        setDescription('');
        setLinks([]);
        titleRef.current?.focus();
      }
      onSaved(stayOpen);
    } catch (e) {
      showError(e, '保存失败: ', message);
    } finally {
      setSaving(false);
    }
  };

  const label = (text: string, required = false) => (
    <div style={{ fontSize: 12, color: token.colorTextSecondary, marginBottom: 6 }}>
      {text}
      {required ? <span style={{ color: token.colorError }}>*</span> : null}
    </div>
  );

  const moment = due && offset !== null ? reminderMoment(due, allDay, allDayTime, offset) : null;
  const now = dayjs();

  return (
    <Modal
      open={open}
      width={520}
      title={editing ? '编辑任务' : '新建任务'}
      destroyOnHidden
      onCancel={onClose}
      afterOpenChange={(shown) => shown && focusTitleUnlessTyping()}
      footer={
        <div className="flex items-center justify-between">
          <Checkbox checked={keepOpen} disabled={!!editing} onChange={(e) => setKeepOpen(e.target.checked)}>
            <span style={{ fontSize: 12 }}>保存后继续新建下一条</span>
          </Checkbox>
          <span className="flex gap-2">
            <Button autoInsertSpace={false} onClick={onClose}>
              取消
            </Button>
            <Button type="primary" autoInsertSpace={false} loading={saving} onClick={save}>
              保存
            </Button>
          </span>
        </div>
      }
    >
      <div className="flex flex-col gap-4" data-task-editor="" style={{ paddingTop: 8 }}>
        <div>
          {label('标题 ', true)}
          <Input
            ref={titleRef}
            autoFocus
            value={title}
            placeholder="做什么？"
            style={{ fontSize: 15 }}
            onChange={(e) => setTitle(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !isComposing(e)) {
                e.preventDefault();
                save();
              }
            }}
          />
        </div>

        <div className="flex flex-wrap gap-6">
          <div>
            {label('紧急度')}
            <Segmented
              value={priority}
              onChange={(v) => setPriority(v as number)}
              options={PRIORITIES.map((p) => ({
                value: p.value,
                label: (
                  <span className="flex items-center gap-1.5">
                    <PriorityDot priority={p.value} />
                    {p.label}
                  </span>
                ),
              }))}
            />
          </div>
          <div>
            {label('重要性（可选）')}
            <Checkbox checked={important} onChange={(e) => setImportant(e.target.checked)} style={{ lineHeight: '32px' }}>
              标记为重要
            </Checkbox>
          </div>
        </div>

        <div>
          {label('截止时间')}
          <div className="flex flex-wrap items-center gap-2">
            <DatePicker
              value={due}
              format="YYYY-MM-DD"
              placeholder="选择日期"
              style={{ flex: 1, minWidth: 160 }}
              onChange={pickDate}
            />
            <Button size="small" autoInsertSpace={false} onClick={() => setDue(dayjs().startOf('day'))}>
              今天
            </Button>
            <Button size="small" autoInsertSpace={false} onClick={() => setDue(dayjs().add(1, 'day').startOf('day'))}>
              明天
            </Button>
            <Button size="small" onClick={() => setDue(comingSaturday(dayjs()))}>
              本周末
            </Button>
            {due ? (
              <Button size="small" type="text" danger autoInsertSpace={false} onClick={() => setDue(null)}>
                清空
              </Button>
            ) : null}
          </div>
          <div className="flex items-center gap-3" style={{ marginTop: 8, minHeight: 32 }}>
            <Checkbox checked={allDay} disabled={!due} onChange={(e) => toggleAllDay(e.target.checked)}>
              全天
            </Checkbox>
            {due && !allDay ? (
              <span data-time-picker="">
                <TimePicker value={due} format="HH:mm" minuteStep={5} allowClear={false} style={{ width: 120 }} onChange={pickTime} />
              </span>
            ) : null}
          </div>
        </div>

        <div>
          {label('提醒')}
          <Select
            style={{ width: 200 }}
            disabled={!due}
            value={offset ?? NO_OFFSET}
            onChange={(v: number) => setOffset(v === NO_OFFSET ? null : v)}
            options={REMIND_OFFSETS.map((o) => ({ value: o.value ?? NO_OFFSET, label: o.label }))}
          />
          {moment ? (
            <div style={{ marginTop: 6, fontSize: 12, color: token.colorTextTertiary }} data-reminder-preview="">
              {moment.isBefore(now) ? (
                <span style={{ color: token.colorWarning }}>提醒时刻 {formatReminderMoment(moment, now)} 已过</span>
              ) : (
                <span>
                  将于 <b style={{ color: token.colorText }}>{formatReminderMoment(moment, now)}</b> 提醒
                </span>
              )}
              {allDay ? <span style={{ marginLeft: 8 }}>· 全天基准 {allDayTime}（可在设置中修改）</span> : null}
            </div>
          ) : null}
        </div>

        <div>
          {label('描述（可选）')}
          <Input.TextArea rows={2} value={description} placeholder="备注 / 上下文" onChange={(e) => setDescription(e.target.value)} />
        </div>

        <div>
          {label('关联')}
          <div className="flex flex-wrap items-center gap-2">
            {links.map((l, i) => (
              <Tag
                key={l.key}
                closable
                color={LINK_COLORS[l.kind]}
                style={{ marginInlineEnd: 0 }}
                onClose={(e) => {
                  e.preventDefault();
                  setLinks((list) => list.filter((_, at) => at !== i));
                }}
                data-link-kind={l.kind}
              >
                <span className="inline-flex items-center gap-1" style={{ verticalAlign: 'top' }}>
                  <LinkKindIcon kind={l.kind} size={10} />
                  <span className="truncate" style={{ maxWidth: 240 }} title={l.target}>
                    {linkText(l)}
                  </span>
                </span>
              </Tag>
            ))}
            {picker ? (
              <span data-note-picker="">
                <NotePicker onChoose={addNote} onHide={() => setPicker(false)} />
              </span>
            ) : addressBox ? (
              <Input
                size="small"
                autoFocus
                style={{ width: 240 }}
                placeholder="粘贴 URL 回车确认"
                value={address}
                onChange={(e) => setAddress(e.target.value)}
                onPressEnter={addAddress}
                onBlur={() => !address.trim() && setAddressBox(false)}
              />
            ) : (
              <Dropdown
                trigger={['click']}
                menu={{
                  items: [
                    { key: 'note', icon: <FileText size={14} />, label: '笔记' },
                    { key: 'path', icon: <Folder size={14} />, label: '本地目录' },
                    { key: 'url', icon: <Link2 size={14} />, label: '外部链接' },
                  ],
                  onClick: ({ key }) => {
                    if (key === 'note') setPicker(true);
                    else if (key === 'path') addFolder();
                    else setAddressBox(true);
                  },
                }}
              >
                <Button size="small" type="dashed" icon={<Plus size={12} />}>
                  添加关联
                </Button>
              </Dropdown>
            )}
          </div>
        </div>
      </div>
    </Modal>
  );
}
