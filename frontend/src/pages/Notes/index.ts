export { NotesPage, NotesPage as default } from './NotesPage';
