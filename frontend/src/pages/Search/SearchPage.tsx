import { useEffect, useRef } from 'react';
import { Button, Empty, Input, Spin, theme } from 'antd';
import { FileText, Search } from 'lucide-react';
import { useNavigate, useSearchParams } from 'react-router';
import type { SearchResult } from '../../api/types';
import { SnippetText } from '../../components/SnippetText';
import { isSubmitEnter } from '../../utils/ime';
import { useDebouncedSearch } from './useDebouncedSearch';

function Hit({ hit, onOpen }: { hit: SearchResult; onOpen(): void }) {
  const { token } = theme.useToken();
  return (
    <div
      data-note-id={hit.id}
      className="flex cursor-pointer gap-3"
      style={{ padding: '12px 0', borderBottom: `1px solid ${token.colorBorderSecondary}` }}
      onClick={onOpen}
    >
      <FileText size={20} className="shrink-0" style={{ marginTop: 4, color: token.colorTextSecondary }} />
      <div className="min-w-0 flex-1">
        <div className="truncate font-medium" style={{ maxWidth: 500 }}>
          {hit.title}
        </div>
        <div style={{ fontSize: 13, marginBottom: 4 }} className="break-words">
          <SnippetText snippet={hit.snippet} />
        </div>
        <div style={{ fontSize: 12, color: token.colorTextSecondary }}>{hit.updated_at.slice(0, 10)}</div>
      </div>
    </div>
  );
}

/** Full-text search over every note, with highlighted extracts. */
export function SearchPage() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const { token } = theme.useToken();
  const search = useDebouncedSearch();

  // The address's query is taken over once per showing of the page.
  const addressRead = useRef(false);
  useEffect(() => {
    if (addressRead.current) return;
    addressRead.current = true;
    const q = (params.get('q') ?? '').trim();
    if (q) search.searchNow(q);
  }, [params, search]);

  let body;
  if (search.loading)
    body = (
      <div className="flex flex-col items-center gap-3" style={{ padding: '48px 0' }}>
        <Spin size="large" />
        <span style={{ color: token.colorTextSecondary }}>搜索中...</span>
      </div>
    );
  else if (search.searched && search.hits.length === 0)
    body = <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={`未找到与 "${search.text}" 相关的笔记`} />;
  else if (search.hits.length > 0)
    body = (
      <div>
        <div style={{ color: token.colorTextSecondary, marginBottom: 16 }}>找到 {search.hits.length} 条结果</div>
        {search.hits.map((hit) => (
          <Hit key={hit.id} hit={hit} onOpen={() => navigate(`/notes/${hit.id}`)} />
        ))}
      </div>
    );
  else
    body = (
      <div className="flex flex-col items-center gap-3" style={{ padding: '48px 0' }}>
        <Search size={48} style={{ opacity: 0.15 }} />
        <span style={{ color: token.colorTextSecondary, fontSize: 14 }}>输入关键词搜索笔记内容</span>
      </div>
    );

  return (
    <div data-page="SearchPage" className="mx-auto flex w-full max-w-4xl flex-col">
      <Input.Search
        size="large"
        allowClear
        placeholder="输入搜索关键词..."
        prefix={<Search size={18} color={token.colorTextQuaternary} />}
        enterButton={
          <Button type="primary" autoInsertSpace={false}>
            搜索
          </Button>
        }
        style={{ marginBottom: 24, borderRadius: 8 }}
        value={search.text}
        onChange={(e) => search.change(e.target.value)}
        onSearch={(value, event, info) => {
          // Enter and the button go through the same pause as typing; a composition's Enter is no submit.
          if (info?.source === 'input' && event && 'key' in event && !isSubmitEnter(event)) return;
          search.change(info?.source === 'clear' ? '' : value);
        }}
      />
      {body}
    </div>
  );
}
