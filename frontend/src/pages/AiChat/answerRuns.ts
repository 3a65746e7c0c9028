// The answer events carry no conversation id, so a question may listen only once every answer
// started before it has ended in the back end: a stopped answer still sends a second "ai:done"
// after storing its part, and an answer left running when the page was closed keeps streaming.
// The page's registry is kept at module level so that it outlives the page: a page opened again
// finds the answer it left running, shows it as running and can stop it.

/** One answer's command call, from its start until it settles. */
export interface AnswerRun {
  conversationId: number;
  call: Promise<unknown>;
  /** Set when the call failed, with its reason. */
  failed: boolean;
  error?: unknown;
}

/** The answers' command calls still running, and who waits for them to end. */
export class AnswerRuns {
  private all: Promise<unknown> = Promise.resolve();
  private readonly runs: AnswerRun[] = [];
  private readonly listeners = new Set<(ended: AnswerRun) => void>();

  /** Records an answer's command call; it counts as running until the call settles. */
  track(conversationId: number, call: Promise<unknown>): AnswerRun {
    const run: AnswerRun = { conversationId, call, failed: false };
    this.runs.push(run);
    this.all = Promise.allSettled([this.all, call]);
    call.then(
      () => this.ended(run),
      (reason: unknown) => {
        run.failed = true;
        run.error = reason;
        this.ended(run);
      },
    );
    return run;
  }

  /** The answers still running, the earliest first. */
  running(): readonly AnswerRun[] {
    return this.runs;
  }

  /** Calls `listener` whenever a tracked answer settles; returns the function that stops it. */
  onEnded(listener: (ended: AnswerRun) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Resolves once every tracked answer has settled. */
  settled(): Promise<void> {
    return this.all.then(() => undefined);
  }

  private ended(run: AnswerRun) {
    const at = this.runs.indexOf(run);
    if (at >= 0) this.runs.splice(at, 1);
    for (const listener of [...this.listeners]) listener(run);
  }
}

/** The page's answers, across its visits. */
export const answerRuns = new AnswerRuns();
