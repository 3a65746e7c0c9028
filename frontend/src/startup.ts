// Restores the interface settings before the first frame, so that it already shows the user's
// theme. Any failure ends the restoring quietly: what was applied stays, the rest keeps its
// default, and start-up goes on. Restoring writes nothing back: the file already holds it.

import { Store } from './api/shell';
import { restoringSettings, SETTINGS_FILE, useUiStore } from './stores/uiStore';

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export async function restoreSettings(): Promise<void> {
  await restoringSettings(async () => {
    try {
      const store = await Store.load(SETTINGS_FILE);
      // Asked together: each answer waits its turn behind the page's start-up work.
      const onTop = store.get('alwaysOnTop');
      onTop.catch(() => {});
      const [lightTheme, darkTheme, themeCategory] = (
        await Promise.all([store.get('lightTheme'), store.get('darkTheme'), store.get('themeCategory')])
      ).map(text);
      // Taken as stored, without checking them against the theme list; in one change.
      useUiStore.setState({
        ...(lightTheme ? { lightTheme } : {}),
        ...(darkTheme ? { darkTheme } : {}),
        ...(themeCategory ? { themeCategory } : {}),
      });
      // Only the JSON boolean true counts; the text "true" does not.
      if ((await onTop) === true) await useUiStore.getState().setAlwaysOnTop(true);
    } catch {
      // Defaults stay; nothing is shown.
    }
  });
}
