export { GraphPage, GraphPage as default } from './GraphPage';
