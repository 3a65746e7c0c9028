// Where each run of text the reader gives came from in the note. markdown-it's tokens carry no
// positions below the block, so a rule placed first in the inline chain notes the parser's own
// position each time it moves on, and gives each token pushed since then the place it was
// pushed at; the runs are settled before the text tokens are joined. A run is verbatim when
// the source there is its text character for character (no escape, entity or line break).

/** A markdown-it token as far as it is used here. */
export interface RunToken {
  type: string;
  content: string;
  markup: string;
  map: [number, number] | null;
  children: RunToken[] | null;
  meta: { lwStart?: number; lwEnd?: number; lwRuns?: TextRun[]; lwSrc?: string } | null;
}

/** A stretch of an inline token's text: `length` characters of text from `from` in its source. */
export interface TextRun {
  from: number;
  to: number;
  length: number;
  verbatim: boolean;
}

interface InlineState {
  src: string;
  pos: number;
  pending: string;
  tokens: RunToken[];
}

interface Samples {
  pos: number;
  count: number;
  pendingStart: number;
}

interface RunMd {
  inline: {
    ruler: { before(name: string, id: string, fn: (state: InlineState, silent: boolean) => boolean): void };
    ruler2: { before(name: string, id: string, fn: (state: InlineState) => void): void };
  };
  core: { ruler: { before(name: string, id: string, fn: (state: { tokens: RunToken[] }) => void): void } };
}

const meta = (t: RunToken) => (t.meta ??= {});

/** The source length of a token whose place is known: its text, or the escape or entity it stands for. */
const sourceLength = (t: RunToken) =>
  t.type === 'text_special' ? t.markup.length : t.type === 'text' ? t.content.length : t.type === 'link_open' && t.markup === 'linkify' ? 0 : -1;

/** Installs the rules on `md` (once per reader). */
export function recordSourceRuns(md: RunMd): void {
  const samples = new WeakMap<InlineState, Samples>();

  /**
   * Gives the tokens pushed since the last sample their start in `state.src`: pending text put
   * out first starts where that text began; the rule's own first token where the rule ran; each
   * later one where the one before it ends, when that is known.
   */
  function settle(state: InlineState, s: Samples) {
    const flushed = s.pendingStart < s.pos;
    for (let k = s.count; k < state.tokens.length; k++) {
      const t = state.tokens[k];
      const prev = k > s.count ? state.tokens[k - 1] : null;
      let start = -1;
      // A web address found in the text starts where its scheme does, which was pending text.
      if (t.type === 'link_open' && t.markup === 'linkify')
        start = prev?.type === 'text' && k === s.count + 1 && flushed ? prev.meta!.lwStart! + prev.content.length : s.pendingStart;
      else if (!prev) start = t.type === 'text' ? s.pendingStart : s.pos;
      else if (k === s.count + 1 && flushed && prev.type === 'text') start = s.pos;
      else if ((prev.meta?.lwStart ?? -1) >= 0 && sourceLength(prev) >= 0) start = prev.meta!.lwStart! + sourceLength(prev);
      meta(t).lwStart = start;
    }
    s.count = state.tokens.length;
  }

  md.inline.ruler.before('text', 'lw_source_runs', (state, silent) => {
    if (silent) return false;
    let s = samples.get(state);
    if (!s) samples.set(state, (s = { pos: state.pos, count: state.tokens.length, pendingStart: state.pos }));
    settle(state, s);
    s.pos = state.pos;
    if (!state.pending) s.pendingStart = state.pos;
    return false;
  });

  // After emphasis has taken its delimiters and before adjacent text is joined: each text
  // token's end, which a joined token keeps (the earlier text goes into the later token).
  md.inline.ruler2.before('fragments_join', 'lw_source_runs', (state) => {
    const s = samples.get(state);
    if (s) settle(state, s);
    const tokens = state.tokens;
    for (let i = 0; i < tokens.length; i++) {
      if (tokens[i].type !== 'text') continue;
      let j = i;
      while (j + 1 < tokens.length && tokens[j + 1].type === 'text') j++;
      // A run of text tokens is known only when each follows the one before in the source.
      // Emptied delimiters (the rest of a "**" taken for bold) hold no text and do not count.
      let known = true;
      let at = -1;
      for (let k = i; k <= j && known; k++) {
        const start = tokens[k].meta?.lwStart ?? -1;
        if (start < 0) known = false;
        else if (!tokens[k].content) continue;
        else if (at >= 0 && start !== at) known = false;
        at = start + tokens[k].content.length;
      }
      for (let k = i; k <= j; k++) {
        const m = meta(tokens[k]);
        m.lwEnd = known ? m.lwStart! + tokens[k].content.length : undefined;
        m.lwSrc = state.src;
      }
      i = j;
    }
    for (const t of tokens) meta(t).lwSrc = state.src;
  });

  // Web addresses found in text split its token into new ones: the text tokens before that,
  // so that each new piece can be placed within the token it came from.
  const split = new WeakMap<RunToken, RunToken[]>();
  md.core.ruler.before('linkify', 'lw_source_runs_linkify', (state) => {
    for (const block of state.tokens) if (block.type === 'inline' && block.children) split.set(block, block.children.filter((t) => t.type === 'text'));
  });

  /** Places the pieces a web address split a text token into, from where that token started. */
  function placeSplit(block: RunToken) {
    const before = split.get(block);
    const children = block.children!;
    if (!before || !children.some((t) => t.markup === 'linkify')) return;
    const index = new Map(before.map((t, k) => [t, k]));
    let next = 0;
    let at: number | null = null;
    let src: string | undefined;
    for (const t of children) {
      // Tokens the reader made before carry their place already (and end any split token).
      if (t.meta) {
        const k = index.get(t);
        if (k !== undefined) next = k + 1;
        at = null;
        continue;
      }
      if (at === null) {
        // The first piece of the next text token not met.
        const origin = before[next++];
        const end = origin?.meta?.lwEnd;
        src = origin?.meta?.lwSrc;
        at = end === undefined || src === undefined ? -1 : end - origin.content.length;
      }
      if (t.type !== 'text' || at < 0) continue;
      if (!src!.startsWith(t.content, at)) {
        at = -1;
        continue;
      }
      const m = meta(t);
      m.lwSrc = src;
      m.lwEnd = at + t.content.length;
      at = m.lwEnd;
    }
  }

  // Before text and escapes are joined into one token: the runs of each joined token.
  md.core.ruler.before('text_join', 'lw_source_runs', (state) => {
    for (const block of state.tokens) {
      if (block.type !== 'inline' || !block.children) continue;
      placeSplit(block);
      const children = block.children;
      const src = children.find((c) => c.meta?.lwSrc !== undefined)?.meta?.lwSrc;
      if (src !== undefined) meta(block).lwSrc = src;
      for (let i = 0; i < children.length; i++) {
        if (children[i].type !== 'text' && children[i].type !== 'text_special') continue;
        let j = i;
        while (j + 1 < children.length && (children[j + 1].type === 'text' || children[j + 1].type === 'text_special')) j++;
        const runs: TextRun[] = [];
        for (let k = i; k <= j; k++) {
          const t = children[k];
          const src = t.meta?.lwSrc;
          if (t.type === 'text_special') {
            const from = t.meta?.lwStart ?? -1;
            const fits = src !== undefined && from >= 0 && src.startsWith(t.markup, from);
            runs.push({ from: fits ? from : -1, to: fits ? from + t.markup.length : -1, length: t.content.length, verbatim: false });
          } else {
            const end = t.meta?.lwEnd;
            const from = end === undefined ? -1 : end - t.content.length;
            // Text the task list or linkify rules made from a token is checked against the source too.
            const verbatim = src !== undefined && from >= 0 && src.startsWith(t.content, from);
            runs.push({ from: verbatim ? from : -1, to: verbatim ? end! : -1, length: t.content.length, verbatim });
          }
        }
        meta(children[j]).lwRuns = runs;
        i = j;
      }
    }
  });
}

/** A piece of an inline token's source that stands in the note as it is. */
export interface Segment {
  /** Where it starts in the inline source, and in the note. */
  at: number;
  source: number;
  length: number;
}

/**
 * The stretch `from`-`to` of an inline source in the note: a piece for each segment it
 * crosses (offset from `from`, note offset, length), or null where part of it is in none.
 */
export function notePieces(segments: Segment[], from: number, to: number): { at: number; source: number; length: number }[] | null {
  const out: { at: number; source: number; length: number }[] = [];
  let pos = from;
  for (const s of segments) {
    if (pos >= to && out.length) break;
    if (pos < s.at || pos > s.at + s.length) continue;
    const end = Math.min(to, s.at + s.length);
    if (end > pos || from === to) out.push({ at: pos - from, source: s.source + pos - s.at, length: end - pos });
    pos = end;
    if (from === to) break;
  }
  return pos === to && out.length ? out : null;
}

const END_BLANKS = /\s+$/u;

/**
 * The segments of a paragraph's or setext heading's inline source `src` in the note: each of
 * its lines is the end of one line of the note (without the containers' markers and indent),
 * the last one without its trailing blanks (`trimLast`; code keeps them). `line(n)` gives a line's text and start.
 */
export function lineSegments(
  src: string,
  first: number,
  line: (n: number) => { text: string; start: number } | null,
  trimLast: boolean,
): Segment[] | null {
  const parts = src.split('\n');
  const out: Segment[] = [];
  let at = 0;
  for (let k = 0; k < parts.length; k++) {
    const l = line(first + k);
    if (!l) return null;
    const part = parts[k];
    const end = trimLast && k === parts.length - 1 ? l.text.length - (END_BLANKS.exec(l.text)?.[0].length ?? 0) : l.text.length;
    const p = end - part.length;
    if (p < 0 || !l.text.startsWith(part, p)) return null;
    out.push({ at, source: l.start + p, length: part.length });
    at += part.length + 1;
  }
  return out;
}

/** The segment of an ATX heading's text on its line. */
export function headingSegments(src: string, l: { text: string; start: number }): Segment[] | null {
  const marker = /^[ \t>]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+[ \t>]*)*#{1,6}/.exec(l.text);
  if (!marker) return null;
  let p = marker[0].length;
  while (p < l.text.length && /[ \t]/.test(l.text[p])) p++;
  if (!src) return [{ at: 0, source: l.start + p, length: 0 }];
  return l.text.startsWith(src, p) ? [{ at: 0, source: l.start + p, length: src.length }] : null;
}

/** Where the text of each cell of a pipe table's row starts and ends (blanks around it left out). */
export function cellRanges(line: string): [number, number][] {
  const pipes: number[] = [];
  for (let i = 0; i < line.length; i++) {
    if (line[i] === '\\') i++;
    else if (line[i] === '|') pipes.push(i);
  }
  const edges = [-1, ...pipes, line.length];
  const cells: [number, number][] = [];
  for (let k = 0; k + 1 < edges.length; k++) {
    let a = edges[k] + 1;
    let b = edges[k + 1];
    while (a < b && /[ \t]/.test(line[a])) a++;
    while (b > a && /[ \t]/.test(line[b - 1])) b--;
    cells.push([a, b]);
  }
  // The pipes at the line's ends close no cell.
  if (pipes.length && !/\S/.test(line.slice(0, pipes[0]))) cells.shift();
  if (pipes.length && !/\S/.test(line.slice(pipes[pipes.length - 1] + 1))) cells.pop();
  return cells;
}

/**
 * The segments of table cell `index`'s inline source on its row's line: the cell's text, less
 * the backslash of each escaped pipe (the table reader takes it away before the text is read).
 */
export function cellSegments(src: string, index: number, cells: number, l: { text: string; start: number }): Segment[] | null {
  const ranges = cellRanges(l.text);
  if (ranges.length !== cells || index >= ranges.length) return null;
  const [a, b] = ranges[index];
  const out: Segment[] = [];
  let at = 0;
  let from = a;
  for (let i = a; i <= b; i++) {
    if (i === b || (l.text[i] === '\\' && l.text[i + 1] === '|')) {
      out.push({ at, source: l.start + from, length: i - from });
      at += i - from;
      from = i + 1;
      i++;
    }
  }
  const text = out.map((s) => l.text.slice(s.source - l.start, s.source - l.start + s.length)).join('');
  return text === src ? out : null;
}
