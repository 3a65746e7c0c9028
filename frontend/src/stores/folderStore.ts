// The folder tree, read once for each change of the folders and shared by every view that shows
// folders (the sidebar's tree, the notes list's names, the settings' pickers). With thousands of
// folders one read is large; a page that mounts after it uses the same answer.

import { useEffect, useMemo, useState } from 'react';
import { listFolders } from '../api/commands';
import type { Folder } from '../api/types';
import { bridge } from '../bridge';
import { folderOptions, type FolderOption } from '../components/folderTree';
import { useLibraryStore, useLibraryVersion } from './libraryStore';

interface Read {
  /** The connection it was read over: another one (a test's, a new page's) reads again. */
  owner: unknown;
  version: number;
  answer: Promise<Folder[]>;
  tree: Folder[] | null;
}

let latest: Read | null = null;

const versionNow = () => {
  const { folders, bulk } = useLibraryStore.getState().versions;
  return folders + bulk;
};

/** The read for `version`, started when there is none; a failed one is forgotten, so the next view tries again. */
function readFor(version: number): Read {
  const owner = bridge();
  if (latest && latest.owner === owner && latest.version === version) return latest;
  const read: Read = { owner, version, answer: listFolders(), tree: null };
  read.answer.then(
    (tree) => (read.tree = tree),
    () => {
      if (latest === read) latest = null;
    },
  );
  latest = read;
  return read;
}

/**
 * Starts reading the tree before the first drawing, so that the back end answers while the page
 * draws its frame; the tree's first drawing then takes this answer.
 */
export function prefetchFolderTree(): void {
  readFor(versionNow());
}

/**
 * Resolves once the prefetched tree has arrived (or failed), or after `ms`. A frame drawn just
 * before a large tree arrives is drawn a second time for it, and the answer's frames wait behind
 * the first drawing; waiting a moment draws the two together, and sooner.
 */
export function folderTreeArrived(ms: number): Promise<void> {
  const read = latest;
  if (!read || read.tree) return Promise.resolve();
  return new Promise((done) => {
    const timer = setTimeout(done, ms);
    const settle = () => {
      clearTimeout(timer);
      done();
    };
    read.answer.then(settle, settle);
  });
}

/**
 * The folder tree, following every change to the folders: null until the first answer. After a
 * failed read the view keeps what it had.
 */
export function useFolderTree(): Folder[] | null {
  const version = useLibraryVersion('folders', 'bulk');
  // The read starts with the first drawing, not after it: at start the back end answers while
  // the frame is drawn.
  const [tree, setTree] = useState<Folder[] | null>(() => readFor(version).tree);
  useEffect(() => {
    let live = true;
    const read = readFor(version);
    if (read.tree) setTree(read.tree);
    else
      read.answer.then(
        (t) => live && setTree(t),
        () => {},
      );
    return () => {
      live = false;
    };
  }, [version]);
  return tree;
}

/** The folders as the pickers offer them, following the shared tree; empty until it arrives. */
export function useFolderOptions(): FolderOption[] {
  const tree = useFolderTree();
  return useMemo(() => folderOptions(tree ?? []), [tree]);
}
