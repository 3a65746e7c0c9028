import type { AnchorHTMLAttributes, ImgHTMLAttributes, MouseEvent } from 'react';
import Markdown, { type Components } from 'react-markdown';
import { openUrl } from '../../../api/shell';
import { showError } from '../../../feedback';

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
 * An answer as CommonMark without extensions. HTML inside it shows as text; addresses of
 * unsafe schemes are emptied by the renderer's default transform.
 */
export function AiMarkdown({ text }: { text: string }) {
  return <Markdown components={components}>{text}</Markdown>;
}
