export { NotesPage } from './NotesPage';
