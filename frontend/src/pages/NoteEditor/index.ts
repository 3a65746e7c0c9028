export { NoteEditorPage } from './NoteEditorPage';
