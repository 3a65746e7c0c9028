export { NoteEditor, type LossCheck, type NoteEditorProps } from './NoteEditor';
export { EditorToolbar, type EditorToolbarProps } from './EditorToolbar';
export { WriteAssistPanel, type WriteAssistPanelProps } from './WriteAssistPanel';
export { DROPPED_LABELS, lossQuestion, type DroppedKind, type Loss } from './markdown/lossCheck';
