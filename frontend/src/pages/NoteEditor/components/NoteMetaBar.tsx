// Files the note into a folder and attaches tags. Both apply at once, outside the note's save.

import { memo, useState, type KeyboardEvent } from 'react';
import { Divider, Select, Tag as KitTag, theme } from 'antd';
import { FolderOpen, Tags } from 'lucide-react';
import type { Id, Tag } from '../../../api/types';
import type { FolderOption } from '../../../components/folderTree';

export interface NoteMetaBarProps {
  folderId: Id | null;
  folderOptions: FolderOption[];
  noteTags: Tag[];
  allTags: Tag[];
  onFolderChange: (folderId: Id | null) => void;
  /** The wanted set of tag ids; the page works out what to attach and detach. */
  onTagsChange: (tagIds: Id[]) => void;
  /** A typed name (trimmed, not empty) to attach, creating the tag when none has that name. */
  onCreateTag: (name: string) => void;
}

const isComposing = (e: KeyboardEvent) => e.nativeEvent.isComposing || e.keyCode === 229;

/** Whether `typed` would make a new tag: not blank, and no tag has exactly that name. */
export function creatableName(typed: string, allTags: Tag[]): string | null {
  const name = typed.trim();
  if (!name || allTags.some((t) => t.name === name)) return null;
  return name;
}

export const NoteMetaBar = memo(function NoteMetaBar(props: NoteMetaBarProps) {
  const { folderId, folderOptions, noteTags, allTags, onFolderChange, onTagsChange, onCreateTag } = props;
  const { token } = theme.useToken();
  const [search, setSearch] = useState('');
  const creatable = creatableName(search, allTags);

  const create = () => {
    if (!creatable) return;
    setSearch('');
    onCreateTag(creatable);
  };

  // Enter with a creatable name creates it; the key must not reach the list, which would pick
  // the highlighted option instead.
  const onKeyDownCapture = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'Enter' || isComposing(e) || !creatable) return;
    e.preventDefault();
    e.stopPropagation();
    create();
  };

  const grey = { color: token.colorTextQuaternary, flexShrink: 0 };
  const chosen = noteTags.map((t) => t.id);

  return (
    <div className="editor-meta flex flex-wrap items-center" style={{ gap: 12, paddingTop: 8, paddingBottom: 8 }}>
      <div className="flex items-center" style={{ gap: 6 }}>
        <FolderOpen size={14} style={grey} />
        <Select<Id>
          size="small"
          placeholder="选择文件夹"
          allowClear
          style={{ minWidth: 140 }}
          popupMatchSelectWidth={false}
          options={folderOptions}
          value={folderId ?? undefined}
          onChange={(value) => onFolderChange(value ?? null)}
          data-meta="folder"
        />
      </div>
      <Divider orientation="vertical" style={{ height: 20, margin: 0 }} />
      <div className="flex flex-wrap items-center" style={{ gap: 6 }} data-meta="tags">
        <Tags size={14} style={grey} />
        {noteTags.map((t) => (
          <KitTag
            key={t.id}
            color={t.color || undefined}
            closable
            style={{ marginInlineEnd: 0 }}
            onClose={(e) => {
              e.preventDefault();
              onTagsChange(chosen.filter((id) => id !== t.id));
            }}
          >
            {t.name}
          </KitTag>
        ))}
        <div onKeyDownCapture={onKeyDownCapture}>
          <Select<Id[]>
            mode="multiple"
            size="small"
            style={{ width: 220, minWidth: 160, maxWidth: 240 }}
            popupMatchSelectWidth={240}
            value={chosen}
            options={allTags.map((t) => ({ label: t.name, value: t.id }))}
            maxTagCount={0}
            maxTagPlaceholder={() => '+ 添加'}
            placeholder={allTags.length ? '+ 添加 / 搜索 / 新建' : '输入标签名后回车创建'}
            showSearch={{
              searchValue: search,
              onSearch: setSearch,
              autoClearSearchValue: true,
              filterOption: (input, option) =>
                String(option?.label ?? '')
                  .toLowerCase()
                  .includes(input.toLowerCase()),
            }}
            notFoundContent={
              search ? null : (
                <div style={{ fontSize: 12, color: '#999', padding: '8px 12px' }}>输入标签名后从下方点击创建</div>
              )
            }
            onChange={(ids) => onTagsChange(ids)}
            popupRender={(menu) => (
              <>
                {menu}
                {creatable ? (
                  <>
                    <Divider style={{ margin: '4px 0' }} />
                    <div
                      className="meta-create-tag"
                      role="button"
                      style={{ fontSize: 13, padding: '6px 12px', color: token.colorPrimary, cursor: 'pointer' }}
                      onMouseDown={(e) => {
                        e.preventDefault();
                        create();
                      }}
                    >
                      + 创建标签「{creatable}」
                    </div>
                  </>
                ) : null}
              </>
            )}
          />
        </div>
      </div>
    </div>
  );
});
