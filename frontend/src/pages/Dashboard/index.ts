export { DashboardPage, DashboardPage as default } from './DashboardPage';
