import { Button } from 'antd';
import { Bot, Calendar, PenLine } from 'lucide-react';
import { useNavigate } from 'react-router';
import { getOrCreateDaily } from '../../../api/commands';
import { useUiStore } from '../../../stores/uiStore';
import { localDateText } from '../../../utils/date';

const buttonStyle = { height: 40, borderRadius: 8 };

export function QuickActions() {
  const navigate = useNavigate();
  const openCreateModal = useUiStore((s) => s.openCreateModal);
  const openToday = () => {
    getOrCreateDaily(localDateText())
      .then((note) => navigate(`/notes/${note.id}`))
      .catch(() => {});
  };
  return (
    <div className="grid grid-cols-3 gap-3">
      <Button type="primary" block style={buttonStyle} icon={<PenLine size={15} />} onClick={openCreateModal}>
        新建笔记
      </Button>
      <Button block style={buttonStyle} icon={<Calendar size={15} />} onClick={openToday}>
        今日笔记
      </Button>
      <Button block style={buttonStyle} icon={<Bot size={15} />} onClick={() => navigate('/ai')}>
        AI 问答
      </Button>
    </div>
  );
}
