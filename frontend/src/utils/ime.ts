// Enter that finishes an input method's composition belongs to the composition, not to the page.

interface EnterLike {
  key: string;
  keyCode?: number;
  nativeEvent?: { isComposing?: boolean };
  isComposing?: boolean;
}

/** Whether a key event is an Enter the user meant for the page (not one that ends a composition). */
export function isSubmitEnter(event: EnterLike): boolean {
  if (event.key !== 'Enter') return false;
  // Chromium reports the composition's Enter with isComposing, older engines only with key code 229.
  if (event.nativeEvent?.isComposing || event.isComposing || event.keyCode === 229) return false;
  return true;
}
