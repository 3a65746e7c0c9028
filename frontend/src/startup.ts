// Restores the interface settings before the first frame, so that it already shows the user's
// theme. Any failure ends the restoring quietly: what was applied stays, the rest keeps its
// default, and start-up goes on.

import { Store } from './api/shell';
import { SETTINGS_FILE, useUiStore } from './stores/uiStore';

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export async function restoreSettings(): Promise<void> {
  try {
    const store = await Store.load(SETTINGS_FILE);
    const lightTheme = text(await store.get('lightTheme'));
    const darkTheme = text(await store.get('darkTheme'));
    const themeCategory = text(await store.get('themeCategory'));
    const ui = useUiStore.getState();
    // Taken as stored, without checking them against the theme list.
    if (lightTheme) ui.setLightTheme(lightTheme);
    if (darkTheme) ui.setDarkTheme(darkTheme);
    if (themeCategory) ui.setThemeCategory(themeCategory);
    // Only the JSON boolean true counts; the text "true" does not.
    if ((await store.get('alwaysOnTop')) === true) await ui.setAlwaysOnTop(true);
  } catch {
    // Defaults stay; nothing is shown.
  }
}
