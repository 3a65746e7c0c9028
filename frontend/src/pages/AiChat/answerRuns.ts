// The answer events carry no conversation id, so a question may listen only once every answer
// started before it has ended in the back end: a stopped answer still sends a second "ai:done"
// after storing its part, and an answer left running when the page was closed keeps streaming.
// Kept at module level so that it outlives the page: a page opened again finds the answer it
// left running, shows it as running and can stop it.

/** One answer's command call, from its start until it settles. */
export interface AnswerRun {
  conversationId: number;
  call: Promise<unknown>;
  /** Set when the call failed, with its reason. */
  failed: boolean;
  error?: unknown;
}

let running: Promise<unknown> = Promise.resolve();
const runs: AnswerRun[] = [];
const listeners = new Set<(ended: AnswerRun) => void>();

/** Records an answer's command call; it counts as running until the call settles. */
export function trackAnswer(conversationId: number, call: Promise<unknown>): AnswerRun {
  const run: AnswerRun = { conversationId, call, failed: false };
  runs.push(run);
  const before = running;
  running = Promise.allSettled([before, call]);
  call.then(
    () => ended(run),
    (reason: unknown) => {
      run.failed = true;
      run.error = reason;
      ended(run);
    },
  );
  return run;
}

function ended(run: AnswerRun) {
  const at = runs.indexOf(run);
  if (at >= 0) runs.splice(at, 1);
  for (const listener of [...listeners]) listener(run);
}

/** The answers still running, the earliest first. */
export function runningAnswers(): readonly AnswerRun[] {
  return runs;
}

/** Calls `listener` whenever a tracked answer settles; returns the function that stops it. */
export function onAnswerEnded(listener: (ended: AnswerRun) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Resolves once every tracked answer has settled. */
export function answersSettled(): Promise<void> {
  return running.then(() => undefined);
}
