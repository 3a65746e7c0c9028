import { Button, Result } from 'antd';
import { useNavigate } from 'react-router';

/** An address inside the page that no route matches, shown inside the frame. */
export function NotFoundView() {
  const navigate = useNavigate();
  return (
    <Result
      status="404"
      title="页面不存在"
      subTitle="这个地址没有对应的页面。"
      extra={
        <Button type="primary" onClick={() => navigate('/')}>
          返回首页
        </Button>
      }
    />
  );
}
