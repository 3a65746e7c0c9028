// A click on a wiki link opens the note of that title: the one note of exactly that title, a
// choice among several, or the nearest title when none matches.

import { useCallback, useState } from 'react';
import { useNavigate } from 'react-router';
import { App } from 'antd';
import { getNote, searchLinkTargets } from '../../../api/commands';
import type { Note } from '../../../api/types';
import { showError } from '../../../feedback';

export interface LinkChoice {
  title: string;
  notes: Note[];
}

export function useLinkFollowing() {
  const navigate = useNavigate();
  const { message } = App.useApp();
  const [choice, setChoice] = useState<LinkChoice | null>(null);

  const followLink = useCallback(
    async (linkTitle: string) => {
      try {
        const results = await searchLinkTargets(linkTitle, 20);
        const same = results.filter(([, t]) => t === linkTitle);
        if (same.length === 1) {
          navigate(`/notes/${same[0][0]}`);
        } else if (same.length > 1) {
          const notes = (await Promise.all(same.map(([id]) => getNote(id).catch(() => null)))).filter(
            (n): n is Note => n !== null,
          );
          if (notes.length === 1) navigate(`/notes/${notes[0].id}`);
          else if (notes.length > 1) setChoice({ title: linkTitle, notes });
          else message.warning(`未找到笔记「${linkTitle}」`);
        } else if (results.length) {
          navigate(`/notes/${results[0][0]}`);
          message.info(`未找到同名笔记，跳转到相近的「${results[0][1]}」`);
        } else {
          message.warning(`未找到笔记「${linkTitle}」`);
        }
      } catch (e) {
        showError(e, '跳转失败: ', message);
      }
    },
    [message, navigate],
  );

  const choose = (note: Note) => {
    setChoice(null);
    navigate(`/notes/${note.id}`);
  };

  return { followLink, choice, choose, closeChoice: () => setChoice(null) };
}
