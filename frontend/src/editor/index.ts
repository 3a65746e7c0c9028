export { NoteEditor, type NoteEditorProps } from './NoteEditor';
export { EditorToolbar, type EditorToolbarProps } from './EditorToolbar';
export { WriteAssistPanel, type WriteAssistPanelProps } from './WriteAssistPanel';
export { DROPPED_LABELS, type DroppedKind } from './contentLoss';
