import { memo, useEffect, useMemo, useRef, useState, type AnchorHTMLAttributes, type ImgHTMLAttributes, type MouseEvent } from 'react';
import Markdown, { type Components } from 'react-markdown';
import { openUrl } from '../../../api/shell';
import { showError } from '../../../feedback';
import { answerBlocks } from '../answerBlocks';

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

// A block is rendered as Markdown once it has been in view (or while it grows at the end): the
// blocks of a long answer that scroll past while it streams cost only their text until seen.
const canWatch = typeof IntersectionObserver !== 'undefined';
const watched = new Map<Element, () => void>();
let observer: IntersectionObserver | null = null;

function watch(el: Element, seen: () => void): () => void {
  observer ??= new IntersectionObserver((entries) => {
    for (const entry of entries) {
      const done = entry.isIntersecting && watched.get(entry.target);
      if (!done) continue;
      watched.delete(entry.target);
      observer!.unobserve(entry.target);
      done();
    }
  });
  watched.set(el, seen);
  observer.observe(el);
  return () => {
    watched.delete(el);
    observer?.unobserve(el);
  };
}

/**
 * One block of an answer as CommonMark without extensions. HTML inside it shows as text;
 * addresses of unsafe schemes are emptied by the renderer's default transform. Drawn again only
 * when its text changes.
 */
const Block = memo(
  function Block({ text, growing = false }: { text: string; growing?: boolean }) {
    const [seen, setSeen] = useState(growing || !canWatch);
    const pending = useRef<HTMLDivElement>(null);
    useEffect(() => (seen || !pending.current ? undefined : watch(pending.current, () => setSeen(true))), [seen]);
    if (!seen)
      return (
        // Laid out only when near the view: the bubble never measures the text it does not show.
        <div
          ref={pending}
          data-answer-pending=""
          style={{ whiteSpace: 'pre-wrap', contentVisibility: 'auto', containIntrinsicSize: 'auto 100px' }}
        >
          {text}
        </div>
      );
    return <Markdown components={components}>{text}</Markdown>;
  },
  (a, b) => a.text === b.text,
);

// Finished blocks go in groups of this many, so that a frame goes over the groups, not every block.
const GROUP = 64;

interface GroupProps {
  blocks: readonly string[];
  start: number;
  end: number;
  count: number;
  growing?: string;
}

function sameGroup(a: GroupProps, b: GroupProps): boolean {
  if (a.start !== b.start || a.end !== b.end || a.count !== b.count || a.growing !== b.growing) return false;
  if (a.blocks === b.blocks) return true;
  for (let i = a.start; i < Math.min(a.end, a.count); i++) if (a.blocks[i] !== b.blocks[i]) return false;
  return true;
}

const Group = memo(function Group({ blocks, start, end, count, growing }: GroupProps) {
  const items = [];
  for (let i = start; i < end; i++)
    items.push(i < count ? <Block key={i} text={blocks[i]} /> : <Block key={i} text={growing ?? ''} growing />);
  return items;
}, sameGroup);

/**
 * Blocks of an answer, `growing` (the block still streaming in) after them. Keyed by position,
 * so the stored answer, cut the same way, takes over the streamed one's drawn blocks.
 */
export function AnswerBlockList({ blocks, count, growing }: { blocks: readonly string[]; count: number; growing?: string }) {
  const total = count + (growing ? 1 : 0);
  const groups = [];
  for (let start = 0; start < total; start += GROUP) {
    const end = Math.min(total, start + GROUP);
    // A full group's props stay the same from frame to frame; only the last one takes new blocks.
    const mutable = end === total;
    groups.push(
      <Group
        key={start}
        blocks={blocks}
        start={start}
        end={end}
        count={Math.min(count, end)}
        growing={mutable ? growing : undefined}
      />,
    );
  }
  return groups;
}

/** An answer still streaming in: its finished blocks (the first `count`) and the growing one. */
export interface AnswerStream {
  blocks: readonly string[];
  count: number;
  growing: string;
}

/** A whole answer, or one streaming in; the same element for both, so one can follow the other. */
export function AiMarkdown({ text, stream }: { text: string; stream?: AnswerStream }) {
  const blocks = useMemo(() => (stream ? null : answerBlocks(text)), [text, stream]);
  if (stream) return <AnswerBlockList blocks={stream.blocks} count={stream.count} growing={stream.growing} />;
  return <AnswerBlockList blocks={blocks!} count={blocks!.length} />;
}
