import { startTransition, useCallback, useEffect, useRef, useState } from 'react';
import { Button, Card, message } from 'antd';
import { Plus, Tags } from 'lucide-react';
import { createTag, deleteTag, listNotesByTag, listTags, renameTag } from '../../api/commands';
import { useLibraryVersion } from '../../stores/libraryStore';
import type { Note, PageResult, Tag } from '../../api/types';
import { EmptyState } from '../../components/EmptyState';
import { showError } from '../../feedback';
import { TagChips } from './components/TagChips';
import { TagDialog, type TagFormValues } from './components/TagDialog';
import { TagNotes } from './components/TagNotes';

const NO_NOTES: PageResult<Note> = { items: [], total: 0, page: 1, page_size: 20 };

/** Every tag as a chip; create, rename and delete tags; the notes of the chosen one. */
export function TagsPage() {
  const [tags, setTags] = useState<Tag[]>([]);
  const [tagsLoading, setTagsLoading] = useState(true);
  const [selected, setSelected] = useState<Tag | null>(null);
  const [tagNotes, setTagNotes] = useState<PageResult<Note>>(NO_NOTES);
  const [notesLoading, setNotesLoading] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [renameTarget, setRenameTarget] = useState<Tag | null>(null);
  const latestSelection = useRef(0);

  const loadTags = useCallback(async () => {
    try {
      const list = await listTags();
      // Thousands of chips render in slices that leave the page responsive.
      startTransition(() => {
        setTags(list);
        setTagsLoading(false);
        // The notes card follows a rename of its tag.
        setSelected((current) => (current ? (list.find((t) => t.id === current.id) ?? current) : null));
      });
    } catch (e) {
      showError(e);
      setTagsLoading(false);
    }
  }, []);

  // Again after any change to tags or to the notes that carry them.
  const version = useLibraryVersion('tags', 'notes', 'bulk');
  useEffect(() => {
    loadTags();
  }, [loadTags, version]);

  const select = useCallback(async (tag: Tag) => {
    const ticket = ++latestSelection.current;
    setSelected(tag);
    setNotesLoading(true);
    try {
      const page = await listNotesByTag(tag.id, 1, 20);
      if (ticket === latestSelection.current) setTagNotes(page);
    } catch (e) {
      if (ticket === latestSelection.current) showError(e);
    } finally {
      if (ticket === latestSelection.current) setNotesLoading(false);
    }
  }, []);

  const openCreate = () => {
    setRenameTarget(null);
    setDialogOpen(true);
  };
  const openRename = () => {
    setRenameTarget(selected);
    setDialogOpen(true);
  };

  const submit = async ({ name, color }: TagFormValues) => {
    try {
      if (renameTarget) {
        await renameTag(renameTarget.id, name);
        message.success('重命名成功');
      } else {
        await createTag(name, color);
        message.success('创建成功');
      }
    } catch (e) {
      showError(e);
      throw e;
    }
    setDialogOpen(false);
  };

  const remove = async () => {
    if (!selected) return;
    try {
      await deleteTag(selected.id);
    } catch (e) {
      showError(e);
      return;
    }
    message.success('删除成功');
    latestSelection.current++;
    setSelected(null);
    setTagNotes(NO_NOTES);
    setNotesLoading(false);
  };

  return (
    <div data-page="TagsPage" className="mx-auto flex w-full max-w-4xl flex-col gap-4">
      <div className="flex items-center justify-between">
        <h3 className="m-0 flex items-center gap-2 text-xl font-semibold" style={{ lineHeight: '32px' }}>
          <Tags size={22} />
          标签管理
        </h3>
        <Button type="primary" icon={<Plus size={16} />} onClick={openCreate}>
          新建标签
        </Button>
      </div>
      <Card loading={tagsLoading} data-testid="tag-card">
        {tags.length > 0 ? (
          <TagChips tags={tags} selectedId={selected?.id ?? null} onSelect={select} />
        ) : (
          <EmptyState description="还没有标签" actionText="创建第一个标签" onAction={openCreate} />
        )}
      </Card>
      {selected ? (
        <TagNotes tag={selected} notes={tagNotes} loading={notesLoading} onRename={openRename} onDelete={remove} />
      ) : null}
      <TagDialog open={dialogOpen} target={renameTarget} onSubmit={submit} onClose={() => setDialogOpen(false)} />
    </div>
  );
}
