import { useCallback, useEffect, useRef, useState } from 'react';
import { searchNotes } from '../../api/commands';
import type { SearchResult } from '../../api/types';

export const SEARCH_PAUSE_MS = 300;

export interface SearchState {
  text: string;
  hits: SearchResult[];
  loading: boolean;
  searched: boolean;
}

/**
 * The search box's state. Every change waits 300 ms before it searches; a blank box searches
 * nothing. Only the answer to the latest search is applied: an older one that arrives later, or
 * one that arrives after the box was emptied, is dropped.
 */
export function useDebouncedSearch() {
  const [state, setState] = useState<SearchState>({ text: '', hits: [], loading: false, searched: false });
  const pending = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const latest = useRef(0);

  const run = useCallback(async (query: string) => {
    const ticket = ++latest.current;
    setState((s) => ({ ...s, loading: true, searched: true }));
    try {
      const hits = await searchNotes(query);
      if (ticket === latest.current) setState((s) => ({ ...s, hits }));
    } catch {
      // No message: the hits stay as they were.
    } finally {
      if (ticket === latest.current) setState((s) => ({ ...s, loading: false }));
    }
  }, []);

  const change = useCallback(
    (text: string) => {
      clearTimeout(pending.current);
      pending.current = undefined;
      if (!text.trim()) {
        latest.current++;
        setState({ text, hits: [], loading: false, searched: false });
        return;
      }
      setState((s) => ({ ...s, text }));
      pending.current = setTimeout(() => run(text.trim()), SEARCH_PAUSE_MS);
    },
    [run],
  );

  /** Puts the text in the box and searches it at once (the address's query). */
  const searchNow = useCallback(
    (text: string) => {
      clearTimeout(pending.current);
      setState((s) => ({ ...s, text }));
      run(text);
    },
    [run],
  );

  useEffect(() => () => clearTimeout(pending.current), []);

  return { ...state, change, searchNow };
}
