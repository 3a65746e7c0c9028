import { splitSnippet } from '../utils/format';

/** A search snippet as text nodes: only the "<mark>" stretches are highlighted. */
export function SnippetText({ snippet }: { snippet: string }) {
  return (
    <>
      {splitSnippet(snippet).map((part, i) => (part.marked ? <mark key={i}>{part.text}</mark> : <span key={i}>{part.text}</span>))}
    </>
  );
}
