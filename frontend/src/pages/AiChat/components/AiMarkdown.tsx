import { memo, useEffect, useMemo, useRef, useState, type AnchorHTMLAttributes, type ImgHTMLAttributes, type MouseEvent, type Ref } from 'react';
import Markdown, { type Components } from 'react-markdown';
import { openUrl } from '../../../api/shell';
import { showError } from '../../../feedback';
import { answerBlocks } from '../answerBlocks';
import './answer.css';

/** Addresses handed to the system's opener; everything else in an answer goes nowhere. */
const OPENABLE = /^(https?:|mailto:)/i;

/**
 * A link in an answer never moves the page's own window: web and mail addresses go to the
 * system's opener, anything else (relative, other schemes) does nothing.
 */
function AnswerLink({ href, children, title }: AnchorHTMLAttributes<HTMLAnchorElement>) {
  const follow = (e: MouseEvent) => {
    e.preventDefault();
    if (e.type === 'click' && href && OPENABLE.test(href)) openUrl(href).catch((err) => showError(err, '打开失败: '));
  };
  return (
    <a href={href || undefined} title={title} onClick={follow} onAuxClick={follow} data-answer-link="">
      {children}
    </a>
  );
}

/** An answer loads nothing from elsewhere: an image shows only its description. */
function AnswerImage({ alt }: ImgHTMLAttributes<HTMLImageElement>) {
  return alt ? <span data-answer-image="">[{alt}]</span> : null;
}

const components: Components = { a: AnswerLink, img: AnswerImage };

// Blocks go in chunks of CHUNK, chunks in sections of SECTION blocks. A section or a chunk that
// has not come near the view yet holds only its text, laid out by the browser only when on
// screen. Near the view, a section shows its chunks, and a chunk its blocks rendered as Markdown;
// neither is drawn again unless its blocks change. So a frame of a long answer costs its last
// chunk and one element per section, whatever the length.
export const CHUNK = 8;
const SECTION = 16 * CHUNK;

const canWatch = typeof IntersectionObserver !== 'undefined';
const watched = new Map<Element, () => void>();
const observers = new WeakMap<Element | Document, IntersectionObserver>();

function seen(entries: IntersectionObserverEntry[], observer: IntersectionObserver) {
  for (const entry of entries) {
    const done = entry.isIntersecting && watched.get(entry.target);
    if (!done) continue;
    watched.delete(entry.target);
    observer.unobserve(entry.target);
    done();
  }
}

// One observer per scrolling list for everything still waiting, half a view ahead, so that the
// Markdown is there by the time it scrolls in.
function watch(el: Element, near: () => void): () => void {
  const root = el.closest('[data-message-area]');
  const key = root ?? document;
  let observer = observers.get(key);
  if (!observer) {
    observer = new IntersectionObserver(seen, { root, rootMargin: '50% 0px' });
    observers.set(key, observer);
  }
  const watching = observer;
  watched.set(el, near);
  watching.observe(el);
  return () => {
    watched.delete(el);
    watching.unobserve(el);
  };
}

/**
 * One block of an answer as CommonMark without extensions. HTML inside it shows as text;
 * addresses of unsafe schemes are emptied by the renderer's default transform. Drawn again only
 * when its text changes.
 */
const Block = memo(function Block({ text }: { text: string }) {
  return <Markdown components={components}>{text}</Markdown>;
});

interface PartProps {
  blocks: readonly string[];
  start: number;
  /** The end of its finished blocks. */
  end: number;
  /** The block still growing after them, in the answer's last part only. */
  growing?: string;
  /** Made as the answer's last part: shown at once. */
  last: boolean;
}

function samePart(a: PartProps, b: PartProps): boolean {
  if (a.start !== b.start || a.end !== b.end || a.growing !== b.growing) return false;
  if (a.blocks === b.blocks) return true;
  for (let i = a.start; i < a.end; i++) if (a.blocks[i] !== b.blocks[i]) return false;
  return true;
}

/** Whether a part is near the view: from the start for the last one, else once it comes near. */
function useNear(last: boolean) {
  const [near, setNear] = useState(last || !canWatch);
  const waiting = useRef<HTMLDivElement>(null);
  useEffect(() => (near || !waiting.current ? undefined : watch(waiting.current, () => setNear(true))), [near]);
  return [near, waiting] as const;
}

/**
 * The text of blocks not shown yet, with a rough height (the browser keeps the real one once laid
 * out) and no width of its own, so that text out of view never widens the bubble.
 */
function Waiting({ blocks, start, end, at }: { blocks: readonly string[]; start: number; end: number; at: Ref<HTMLDivElement> }) {
  let lines = 0;
  for (let i = start; i < end; i++) lines += Math.ceil(blocks[i].length / 60) + 1;
  return (
    <div
      ref={at}
      data-answer-pending=""
      style={{ whiteSpace: 'pre-wrap', contentVisibility: 'auto', containIntrinsicSize: `none auto ${lines * 22}px` }}
    >
      {blocks.slice(start, end).join('\n\n')}
    </div>
  );
}

const Chunk = memo(function Chunk({ blocks, start, end, growing, last }: PartProps) {
  const [near, waiting] = useNear(last);
  if (!near) return <Waiting blocks={blocks} start={start} end={end} at={waiting} />;
  const items = [];
  for (let i = start; i < end; i++) items.push(<Block key={i} text={blocks[i]} />);
  if (growing) items.push(<Block key={end} text={growing} />);
  return <div data-answer-chunk="">{items}</div>;
}, samePart);

/** The parts of blocks from `start`, `size` blocks each, `growing` in the last one. */
function parts(Part: typeof Chunk, size: number, { blocks, start, end, growing, last }: PartProps) {
  const total = end + (growing ? 1 : 0);
  const items = [];
  for (let at = start; at < total; at += size) {
    const lastPart = last && at + size >= total;
    items.push(
      <Part
        key={at}
        blocks={blocks}
        start={at}
        end={Math.min(end, at + size)}
        growing={lastPart ? growing : undefined}
        last={lastPart}
      />,
    );
  }
  return items;
}

const Section = memo(function Section(props: PartProps) {
  const [near, waiting] = useNear(props.last);
  if (!near) return <Waiting blocks={props.blocks} start={props.start} end={props.end} at={waiting} />;
  return <div data-answer-section="">{parts(Chunk, CHUNK, props)}</div>;
}, samePart);

/**
 * Blocks of an answer, `growing` (the block still streaming in) after them. Keyed by position,
 * so the stored answer, cut the same way, takes over the streamed one's drawn parts.
 */
export function AnswerBlockList({ blocks, count, growing }: { blocks: readonly string[]; count: number; growing?: string }) {
  return parts(Section, SECTION, { blocks, start: 0, end: count, growing, last: true });
}

/** An answer still streaming in: its finished blocks (the first `count`) and the growing one. */
export interface AnswerStream {
  blocks: readonly string[];
  count: number;
  growing: string;
}

interface AiMarkdownProps {
  text: string;
  stream?: AnswerStream;
  /** The blocks of `text` when already known: the stored answer that follows a streamed one. */
  known?: readonly string[];
}

/** A whole answer, or one streaming in; the same element for both, so one can follow the other. */
export function AiMarkdown({ text, stream, known }: AiMarkdownProps) {
  const blocks = useMemo(() => (stream ? null : (known ?? answerBlocks(text))), [text, stream, known]);
  if (stream) return <AnswerBlockList blocks={stream.blocks} count={stream.count} growing={stream.growing} />;
  return <AnswerBlockList blocks={blocks!} count={blocks!.length} />;
}
