import { useState } from 'react';
import { Input, theme } from 'antd';
import { Search } from 'lucide-react';
import { useNavigate } from 'react-router';
import { isSubmitEnter } from '../../../utils/ime';

/** The large search box: Enter opens the search page with the trimmed text. */
export function DashboardSearch() {
  const navigate = useNavigate();
  const { token } = theme.useToken();
  const [text, setText] = useState('');
  return (
    <Input
      size="large"
      allowClear
      placeholder="搜索笔记..."
      prefix={<Search size={18} color={token.colorTextQuaternary} />}
      style={{ borderRadius: 8 }}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        if (!isSubmitEnter(e)) return;
        const query = text.trim();
        if (query) navigate(`/search?q=${encodeURIComponent(query)}`);
      }}
    />
  );
}
