// Enter that finishes an input method's composition belongs to the composition, not to the page.

/** A key event as React or the DOM gives it. */
interface KeyLike {
  key: string;
  keyCode?: number;
  nativeEvent?: { isComposing?: boolean };
  isComposing?: boolean;
}

/** Whether a key event belongs to an input method's composition. */
export function isComposing(event: Omit<KeyLike, 'key'>): boolean {
  // Chromium reports the composition's keys with isComposing, older engines only with key code 229.
  return Boolean(event.nativeEvent?.isComposing || event.isComposing || event.keyCode === 229);
}

/** Whether a key event is an Enter the user meant for the page (not one that ends a composition). */
export function isSubmitEnter(event: KeyLike): boolean {
  return event.key === 'Enter' && !isComposing(event);
}
