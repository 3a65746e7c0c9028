import { Button, Result, Space } from 'antd';
import { useLocation, useNavigate, useRouteError } from 'react-router';

/**
 * A page that failed while rendering, shown where the page would be: the frame stays, "重试"
 * renders the page again and "返回首页" leaves it.
 */
export function RouteErrorView() {
  const error = useRouteError() as { message?: unknown; statusText?: unknown } | null;
  const navigate = useNavigate();
  const location = useLocation();
  const raw = error?.message ?? error?.statusText;
  const message = typeof raw === 'string' && raw ? raw : '未知错误';
  return (
    <Result
      status="error"
      title="页面出错了"
      subTitle={message}
      extra={
        <Space>
          {/* A navigation to the same address gives the router a new location, which clears the error. */}
          <Button
            type="primary"
            onClick={() => navigate({ pathname: location.pathname, search: location.search }, { replace: true })}
          >
            重试
          </Button>
          <Button onClick={() => navigate('/')}>返回首页</Button>
        </Space>
      }
    />
  );
}
