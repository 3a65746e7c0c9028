// The tags of the note shown and the list the picker offers; a change applies at once.

import { useCallback, useEffect, useRef, useState } from 'react';
import { App } from 'antd';
import { addTagToNote, createTag, getNoteTags, listTags, removeTagFromNote } from '../../../api/commands';
import type { Id, Tag } from '../../../api/types';
import { showError } from '../../../feedback';
import { useLibraryStore, useLibraryVersion, type LibraryTopic } from '../../../stores/libraryStore';
import type { NoteSurroundings } from './useNoteDocument';

/** The changes that may alter the tag list: the tags page and a pull. */
const TAG_TOPICS: LibraryTopic[] = ['tags', 'bulk'];

export const tagsVersionNow = () => {
  const versions = useLibraryStore.getState().versions;
  return TAG_TOPICS.reduce((sum, t) => sum + versions[t], 0);
};

/** REQUIRES: mounted for one load of note `noteId`; `surroundings` is what that load read. */
export function useNoteTags(noteId: Id, surroundings: NoteSurroundings, shows: (id: Id) => boolean) {
  const { message } = App.useApp();
  const [noteTags, setNoteTags] = useState<Tag[]>(surroundings.noteTags);
  const [allTags, setAllTags] = useState<Tag[]>(surroundings.allTags);

  // The picker follows tags changed elsewhere since the load read them.
  const tagsVersion = useLibraryVersion(...TAG_TOPICS);
  const seen = useRef(surroundings.tagsVersion);
  useEffect(() => {
    if (seen.current === tagsVersion) return;
    seen.current = tagsVersion;
    let live = true;
    listTags().then(
      (tags) => live && setAllTags(tags),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [tagsVersion]);

  const rereadTags = useCallback(
    async (id: Id) => {
      const mine = await getNoteTags(id);
      if (shows(id)) setNoteTags(mine);
    },
    [shows],
  );

  const onTagsChange = useCallback(
    async (wanted: Id[]) => {
      const have = noteTags.map((t) => t.id);
      try {
        for (const tagId of wanted) if (!have.includes(tagId)) await addTagToNote(noteId, tagId);
        for (const tagId of have) if (!wanted.includes(tagId)) await removeTagFromNote(noteId, tagId);
        await rereadTags(noteId);
      } catch (e) {
        showError(e, '', message);
        await rereadTags(noteId).catch(() => {});
      }
    },
    [noteId, noteTags, message, rereadTags],
  );

  const onCreateTag = useCallback(
    async (name: string) => {
      try {
        let tag = allTags.find((t) => t.name === name);
        const existed = !!tag;
        if (!tag) {
          tag = await createTag(name);
          const made = tag;
          setAllTags((all) => [...all, made]);
        }
        await addTagToNote(noteId, tag.id);
        await rereadTags(noteId);
        message.success(existed ? `已添加「${name}」` : `已创建并添加「${name}」`);
      } catch (e) {
        showError(e, '', message);
      }
    },
    [noteId, allTags, message, rereadTags],
  );

  return { noteTags, allTags, onTagsChange, onCreateTag };
}
