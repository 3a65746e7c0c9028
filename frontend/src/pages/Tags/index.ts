export { TagsPage, TagsPage as default } from './TagsPage';
