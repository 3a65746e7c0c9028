import { memo, useMemo, type AnchorHTMLAttributes, type ImgHTMLAttributes, type MouseEvent } from 'react';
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

/**
 * One block of an answer as CommonMark without extensions. HTML inside it shows as text;
 * addresses of unsafe schemes are emptied by the renderer's default transform. Drawn again only
 * when its text changes.
 */
const Block = memo(function Block({ text }: { text: string }) {
  return <Markdown components={components}>{text}</Markdown>;
});

/**
 * Blocks of an answer, `growing` (the block still streaming in) after them. Keyed by position,
 * so the stored answer, cut the same way, takes over the streamed one's drawn blocks.
 */
export function AnswerBlockList({ blocks, count, growing }: { blocks: readonly string[]; count: number; growing?: string }) {
  const items = [];
  for (let i = 0; i < count; i++) items.push(<Block key={i} text={blocks[i]} />);
  if (growing) items.push(<Block key={count} text={growing} />);
  return items;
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
