import { describe, expect, it } from 'vitest';
import { isSubmitEnter } from './ime';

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
