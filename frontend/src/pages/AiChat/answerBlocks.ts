// An answer cut into Markdown blocks as it streams in, so that the page renders only the block
// still growing: a block is finished at a blank line outside a code fence (unless the next line
// is indented, which carries on a list item or an indented code block). A very long block is
// ended at a line end, a code block by closing its fence there and opening it again in the next.
// The cut depends only on the text, never on how it arrived in pieces, so the stored answer cut
// at once gives the same blocks as the stream did.

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
/** Characters after which a block is ended at the next line end. */
export const LONG_BLOCK = 8192;

interface Fence {
  opener: string;
  marker: string;
}

export class AnswerBlocks {
  /** The finished blocks; one never changes once it is here. */
  readonly done: string[] = [];
  private tail = '';
  /** The line still coming: no line break has ended it yet. */
  private line = '';
  private fence: Fence | null = null;
  /** A blank line came after the tail's last line. */
  private blank = false;

  push(piece: string): this {
    let start = 0;
    for (let nl = piece.indexOf('\n'); nl >= 0; nl = piece.indexOf('\n', start)) {
      this.addLine(this.line + piece.slice(start, nl));
      this.line = '';
      start = nl + 1;
    }
    this.line += piece.slice(start);
    return this;
  }

  /** The block still growing, as it reads now. */
  current(): string {
    if (!this.line) return this.tail;
    if (!this.tail) return this.line;
    return this.tail + (this.blank ? '\n\n' : '\n') + this.line;
  }

  /** Ends the text: every block, the last one included. */
  finish(): string[] {
    if (this.line) this.addLine(this.line);
    this.line = '';
    this.close();
    return this.done;
  }

  private close() {
    if (this.tail) this.done.push(this.tail);
    this.tail = '';
    this.blank = false;
  }

  private append(line: string) {
    this.tail = this.tail ? this.tail + (this.blank ? '\n\n' : '\n') + line : line;
    this.blank = false;
  }

  private addLine(line: string) {
    const fence = this.fence;
    if (fence) {
      this.append(line);
      const close = FENCE_CLOSE.exec(line);
      if (close && close[1][0] === fence.marker[0] && close[1].length >= fence.marker.length) this.fence = null;
      else if (this.tail.length > LONG_BLOCK) {
        this.tail += '\n' + fence.marker;
        this.close();
        this.tail = fence.opener;
      }
      return;
    }
    if (line.trim() === '') {
      if (this.tail) this.blank = true;
      return;
    }
    if ((this.blank && !/^[ \t]/.test(line)) || this.tail.length > LONG_BLOCK) this.close();
    this.append(line);
    const open = FENCE_OPEN.exec(line);
    // A backtick fence's info text holds no backtick; such a line is inline code instead.
    if (open && !(open[1][0] === '`' && line.slice(open[0].length).includes('`'))) {
      this.fence = { opener: line, marker: open[1] };
    }
  }
}

/** The blocks of a whole answer. */
export function answerBlocks(text: string): string[] {
  return new AnswerBlocks().push(text).finish();
}
