import { describe, expect, it } from 'vitest';
import { randomDocument, roundTrip } from '../testUtils';

// Random documents built of everything the editor holds, with the characters Markdown cares
// about in the text. What the writer writes must read back into the same Markdown.
describe('Markdown written from any document reads back the same', () => {
  it.each(Array.from({ length: Number(process.env.LW_FUZZ_DOCS ?? 200) }, (_, i) => i + 1))('document %i', (seed) => {
    const first = roundTrip(randomDocument(seed));
    expect(roundTrip(first)).toBe(first);
  });
});
