// The page's entry. Evaluating this module creates the stores (and the settings subscription);
// the settings are restored before anything is drawn.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import dayjs from 'dayjs';
import 'dayjs/locale/zh-cn';
import { App } from './App';
import { restoreSettings } from './startup';
import * as bridge from './bridge';
import * as commands from './api/commands';
import * as shell from './api/shell';
import { settingsWritten, useUiStore } from './stores/uiStore';
import { useTabStore } from './stores/tabStore';
import { watchBackEndChanges } from './stores/libraryStore';
import { folderTreeArrived, prefetchFolderTree } from './stores/folderStore';
import { showError } from './feedback';
import './index.css';

dayjs.locale('zh-cn');

/** How long the first drawing waits for the folder tree once the settings are in. */
const FOLDER_WAIT_MS = 150;

prefetchFolderTree();
await restoreSettings();
await folderTreeArrived(FOLDER_WAIT_MS);
void watchBackEndChanges();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The page's own bridge and store, for the browser's developer tools and the end-to-end tests,
// which drive the running page through them rather than through a second copy.
declare global {
  interface Window {
    __lorewellPage?: object;
  }
}
window.__lorewellPage = { bridge, commands, shell, useUiStore, useTabStore, settingsWritten, showError };
