export { TrashPage, TrashPage as default } from './TrashPage';
