// Forms of Markdown that the editor's nodes hold only with help from the reader: footnotes,
// whose references would otherwise be read as links or text to escape, a callout's first
// line, whose line end would otherwise become a blank, and a line break's blanks.

interface Token {
  type: string;
  content: string;
  markup: string;
  children: Token[] | null;
  /** Where the source runs placed the token (see sourceRuns.ts). */
  meta?: { lwStart?: number; lwSrc?: string } | null;
}

interface CoreState {
  tokens: Token[];
  env: { references?: Record<string, unknown> };
}

interface Md {
  core: { ruler: { after(name: string, rule: string, fn: (state: CoreState) => void): void; push(rule: string, fn: (state: CoreState) => void): void } };
}

/** A callout's first line: [!TYPE], a fold sign, a title. */
const CALLOUT = /^\[![A-Za-z][\w-]*\][+-]?(?:[ \t][^\n]*)?$/;

/** The line end that a hard break stands for when it ends a callout's first line. */
export const CALLOUT_BREAK = '\n';

/** A hard break's markup when it was written as blanks before the line end (a backslash has none). */
export const BLANKS_BREAK = /^ {2,}$/;

/** A footnote's definition, at the start of a paragraph. */
export const FOOTNOTE_DEFINITION = /^\[\^[^\]\s]+\]:/;

/**
 * Footnotes and callouts for `md`: a definition whose label starts with "^" is a footnote's,
 * not a link's, so "[^1]" stays text; the soft line end after a quote's "[!NOTE] Title" comes
 * out as a hard break marked with the line end, which the writer puts back as it was.
 */
export function keepFootnotesAndCallouts(md: Md): void {
  md.core.ruler.after('block', 'lw_footnote_labels', (state) => {
    const refs = state.env.references;
    if (refs) for (const label of Object.keys(refs)) if (label.startsWith('^')) delete refs[label];
  });
  md.core.ruler.push('lw_callout_lines', (state) => {
    const tokens = state.tokens;
    for (let i = 0; i + 2 < tokens.length; i++) {
      if (tokens[i].type !== 'blockquote_open' || tokens[i + 1].type !== 'paragraph_open' || tokens[i + 2].type !== 'inline') continue;
      const children = tokens[i + 2].children ?? [];
      const end = children.findIndex((t) => t.type !== 'text');
      if (end < 1 || children[end].type !== 'softbreak') continue;
      if (!CALLOUT.test(children.slice(0, end).map((t) => t.content).join(''))) continue;
      children[end].type = 'hardbreak';
      children[end].markup = CALLOUT_BREAK;
    }
  });
  // The reader's token is the same for "  " and "\\" before a line end: the source tells.
  md.core.ruler.push('lw_break_blanks', (state) => {
    for (const block of state.tokens) for (const t of block.children ?? []) if (t.type === 'hardbreak' && !t.markup) t.markup = breakBlanks(t);
  });
}

/** The blanks a hard break was written with, from where its line end stands in the source; '' when unknown or a backslash. */
function breakBlanks(t: Token): string {
  const src = t.meta?.lwSrc;
  const at = t.meta?.lwStart ?? -1;
  if (src === undefined || at < 0 || src[at] !== '\n') return '';
  let from = at;
  while (from > 0 && src[from - 1] === ' ') from--;
  return at - from >= 2 ? src.slice(from, at) : '';
}

/** `[` and `]` that need no escape: around "^label" and "!label", unless a link could start there. */
export function bareBrackets(text: string): Set<number> {
  const out = new Set<number>();
  for (const m of text.matchAll(/\[[\^!][^\]\s\\[]+\](?![([:])/g)) {
    out.add(m.index);
    out.add(m.index + m[0].length - 1);
  }
  return out;
}
