// What a push or an export takes ("同步范围") and how an import or a pull applies ("导入模式").

import type { Dispatch, SetStateAction } from 'react';
import { Button, Checkbox, Radio, Typography } from 'antd';
import type { ImportMode, SyncScope } from '../../../api/types';
import { syncHeading } from './syncHeading';

const SCOPE_ITEMS: { key: keyof SyncScope; label: string; hint?: string }[] = [
  { key: 'notes', label: '笔记元数据', hint: '包含文件夹/标签/链接/AI 对话' },
  { key: 'images', label: '图片（lw_assets/）' },
  { key: 'pdfs', label: 'PDF 原文件（pdfs/）', hint: '可能较大' },
  { key: 'sources', label: 'Word 原文件（sources/）' },
  { key: 'settings', label: '应用设置（settings.json）' },
];

export const FULL_SCOPE: SyncScope = { notes: true, images: true, pdfs: true, sources: true, settings: true };

const PRESETS: { name: string; scope: SyncScope }[] = [
  { name: '全量', scope: FULL_SCOPE },
  { name: '仅元数据', scope: { notes: true, images: false, pdfs: false, sources: false, settings: true } },
  { name: '笔记+图片', scope: { notes: true, images: true, pdfs: false, sources: false, settings: true } },
];

export interface SyncScopeChoiceProps {
  scope: SyncScope;
  onScope: Dispatch<SetStateAction<SyncScope>>;
  mode: ImportMode;
  onMode: (mode: ImportMode) => void;
}

export function SyncScopeChoice({ scope, onScope, mode, onMode }: SyncScopeChoiceProps) {
  return (
    <>
      {syncHeading('同步范围')}
      <div className="flex flex-wrap" style={{ gap: 4, marginBottom: 4 }}>
        {PRESETS.map((p) => (
          <Button key={p.name} type="link" size="small" style={{ fontSize: 12, paddingInline: 4 }} onClick={() => onScope(p.scope)}>
            {p.name}
          </Button>
        ))}
      </div>
      <div className="flex flex-col" style={{ gap: 4 }} data-sync-scope="">
        {SCOPE_ITEMS.map((item) => (
          <Checkbox
            key={item.key}
            checked={scope[item.key]}
            onChange={(e) => onScope((s) => ({ ...s, [item.key]: e.target.checked }))}
            data-scope={item.key}
          >
            {item.label}
            {item.hint ? (
              <Typography.Text type="secondary" style={{ fontSize: 12, marginLeft: 8 }}>
                ({item.hint})
              </Typography.Text>
            ) : null}
          </Checkbox>
        ))}
      </div>

      <div style={{ marginTop: 12 }}>{syncHeading('导入模式')}</div>
      <Radio.Group
        value={mode}
        onChange={(e) => onMode(e.target.value)}
        options={[
          { value: 'overwrite', label: '覆盖（清空本地，用云端替换）' },
          { value: 'merge', label: '合并（只添加云端有而本地无的资产）' },
        ]}
      />
    </>
  );
}
