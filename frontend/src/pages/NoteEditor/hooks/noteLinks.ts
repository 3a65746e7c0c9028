// The outgoing links a saved body gives its note.

import { findNoteIdByTitleLoose, syncNoteLinks } from '../../../api/commands';
import type { Id } from '../../../api/types';
import { wikiLinkTitles } from '../noteText';

/**
 * Resolves the body's wiki links and writes them as the note's outgoing links; resolves with the
 * titles no note carries. A failed lookup counts as unmatched and a failed write stays silent:
 * the note itself is saved by then.
 */
export async function writeNoteLinks(id: Id, body: string): Promise<string[]> {
  const titles = wikiLinkTitles(body);
  const found = await Promise.all(titles.map((t) => findNoteIdByTitleLoose(t).catch(() => null)));
  const targets: Id[] = [];
  const unmatched: string[] = [];
  found.forEach((target, i) => {
    if (target === null || target === undefined) unmatched.push(titles[i]);
    else if (!targets.includes(target)) targets.push(target);
  });
  await syncNoteLinks(id, targets).catch(() => {});
  return unmatched;
}
