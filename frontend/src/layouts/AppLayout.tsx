import { Layout } from 'antd';
import { Outlet } from 'react-router';

/** The frame around every page; the matched child route renders in its content area. */
export function AppLayout() {
  return (
    <Layout style={{ height: '100vh' }}>
      <Layout.Content style={{ padding: 24, overflow: 'auto' }}>
        <Outlet />
      </Layout.Content>
    </Layout>
  );
}
