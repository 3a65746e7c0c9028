import { describe, expect, it } from 'vitest';
import { roundTrip } from './testUtils';

// Random documents built of everything the editor holds, with the characters Markdown cares
// about in the text. What the writer writes must read back into the same Markdown.
function rng(seed: number) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

const WORDS = ['a', 'word', '中文', '*', '_', '__x__', '`', '[', ']', '[[T]]', '<', '>', '&', '&amp;', '|', '\\', '#', '- ', '+ ', '1. ', '~~', '==', '!', '(x)', 'http://e.com', 'a_b', ' ', '  ', '"q"'];
const MARKS = ['strong', 'em', 's', 'code', 'u', 'mark', 'a'];

export function gen(seed: number): string {
  const r = rng(seed);
  const pick = <T,>(xs: T[]) => xs[Math.floor(r() * xs.length)];
  const esc = (t: string) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const inline = (depth = 0): string => {
    let out = '';
    const n = 1 + Math.floor(r() * 4);
    for (let i = 0; i < n; i++) {
      const x = r();
      if (x < 0.55 || depth > 1) out += esc(pick(WORDS)) + (r() < 0.5 ? ' ' : '');
      else if (x < 0.9) {
        const m = pick(MARKS);
        const inner = m === 'code' ? esc(pick(WORDS)) : inline(depth + 1);
        out += m === 'a' ? `<a href="https://x.org/${Math.floor(r() * 9)}">${inner}</a>` : `<${m}>${inner}</${m}>`;
      } else out += '<br>';
    }
    return out;
  };
  const align = () => (r() < 0.15 ? ` style="text-align:${pick(['center', 'right', 'justify'])}"` : '');
  const list = (depth: number): string => {
    const kind = pick(['ul', 'ol', 'task']);
    const items = Array.from({ length: 1 + Math.floor(r() * 3) }, () => {
      const nested = depth < 2 && r() < 0.3 ? list(depth + 1) : '';
      const body = `<p${align()}>${inline()}</p>${nested}`;
      return kind === 'task' ? `<li data-type="taskItem" data-checked="${r() < 0.5}">${body}</li>` : `<li>${body}</li>`;
    }).join('');
    if (kind === 'task') return `<ul data-type="taskList">${items}</ul>`;
    return kind === 'ol' && r() < 0.3 ? `<ol start="${2 + Math.floor(r() * 9)}">${items}</ol>` : `<${kind}>${items}</${kind}>`;
  };
  const block = (): string => {
    const x = r();
    if (x < 0.3) return `<p${align()}>${inline()}</p>`;
    if (x < 0.4) return `<h${1 + Math.floor(r() * 3)}${align()}>${inline()}</h1>`;
    if (x < 0.6) return list(0);
    if (x < 0.67) return `<blockquote><p>${inline()}</p>${r() < 0.5 ? list(1) : ''}</blockquote>`;
    if (x < 0.74) return `<pre><code${r() < 0.5 ? ' class="language-js"' : ''}>${esc(pick(WORDS))}\n${esc('```')}\n\n  x</code></pre>`;
    if (x < 0.84) {
      const cell = (t: string) => `<${t}><p${r() < 0.1 ? align() : ''}>${inline(1)}</p></${t}>`;
      const rows = Array.from({ length: 1 + Math.floor(r() * 2) }, () => `<tr>${cell('td')}${cell('td')}</tr>`).join('');
      return `<table><tr>${cell('th')}${cell('th')}</tr>${rows}</table>`;
    }
    if (x < 0.9) return `<img src="/asset/p${Math.floor(r() * 9)}.png"${r() < 0.5 ? ' width="120"' : ''}>`;
    if (x < 0.95) return '<hr>';
    return '<p></p>';
  };
  return Array.from({ length: 2 + Math.floor(r() * 6) }, block).join('');
}

describe('Markdown written from any document reads back the same', () => {
  it.each(Array.from({ length: Number(process.env.LW_FUZZ_DOCS ?? 200) }, (_, i) => i + 1))('document %i', (seed) => {
    const first = roundTrip(gen(seed));
    expect(roundTrip(first)).toBe(first);
  });
});
