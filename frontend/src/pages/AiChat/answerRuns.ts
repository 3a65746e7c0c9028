// The answer events carry no conversation id, so a question may listen only once every answer
// started before it has ended in the back end: a stopped answer still sends a second "ai:done"
// after storing its part, and an answer left running when the page was closed keeps streaming.
// Kept at module level so that it outlives the page.

let running: Promise<unknown> = Promise.resolve();

/** Records an answer's command call; it counts as running until the call settles. */
export function trackAnswer(call: Promise<unknown>): void {
  const before = running;
  running = Promise.allSettled([before, call]);
}

/** Resolves once every tracked answer has settled. */
export function answersSettled(): Promise<void> {
  return running.then(() => undefined);
}
