export { DailyPage } from './DailyPage';
