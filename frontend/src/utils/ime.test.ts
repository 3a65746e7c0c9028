import { describe, expect, it } from 'vitest';
import { isComposing, isSubmitEnter } from './ime';

describe('isSubmitEnter', () => {
  it.each([
    [{ key: 'Enter', keyCode: 13 }, true],
    [{ key: 'Enter', keyCode: 13, nativeEvent: { isComposing: false } }, true],
    [{ key: 'Enter', keyCode: 13, nativeEvent: { isComposing: true } }, false],
    [{ key: 'Enter', keyCode: 229 }, false],
    [{ key: 'Enter', isComposing: true }, false],
    [{ key: 'a', keyCode: 65 }, false],
    [{ key: 'Process', keyCode: 229 }, false],
  ])('%j submits: %s', (event, expected) => {
    expect(isSubmitEnter(event)).toBe(expected);
  });
});

describe('isComposing', () => {
  // React's events carry the flag on nativeEvent, the DOM's on the event itself.
  it.each([
    [{ keyCode: 83 }, false],
    [{ keyCode: 83, isComposing: true }, true],
    [{ keyCode: 83, nativeEvent: { isComposing: true } }, true],
    [{ keyCode: 229 }, true],
  ])('%j: %s', (event, expected) => {
    expect(isComposing(event)).toBe(expected);
  });
});
