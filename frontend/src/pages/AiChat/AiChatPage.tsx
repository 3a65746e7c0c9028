import { useCallback, useEffect, useState } from 'react';
import { theme } from 'antd';
import { createAiConversation, listAiConversations, listAiModels, updateAiConversationModel } from '../../api/commands';
import type { AiConversation, AiModel } from '../../api/types';
import { EmptyState } from '../../components/EmptyState';
import { showError } from '../../feedback';
import { ChatHeader } from './components/ChatHeader';
import { ConversationList } from './components/ConversationList';
import { MessageArea } from './components/MessageArea';
import { QuestionBox } from './components/QuestionBox';
import { useChatTurn } from './useChatTurn';

export function AiChatPage() {
  const { token } = theme.useToken();
  const [conversations, setConversations] = useState<AiConversation[]>([]);
  const [models, setModels] = useState<AiModel[]>([]);
  const [useRag, setUseRag] = useState(true);

  const loadConversations = useCallback(async () => {
    try {
      setConversations(await listAiConversations());
    } catch {
      // The list stays as it was.
    }
  }, []);
  const [view, chat] = useChatTurn(loadConversations);
  const { selectedId } = view;

  useEffect(() => {
    loadConversations();
    listAiModels().then(setModels, () => {});
  }, [loadConversations]);

  const newConversation = async () => {
    try {
      const created = await createAiConversation();
      await loadConversations();
      chat.select(created.id);
    } catch (e) {
      showError(e, '创建对话失败: ');
    }
  };

  const switchModel = async (conversationId: number, modelId: number) => {
    try {
      await updateAiConversationModel(conversationId, modelId);
      setConversations((list) => list.map((c) => (c.id === conversationId ? { ...c, model_id: modelId } : c)));
    } catch (e) {
      showError(e, '切换模型失败: ');
    }
  };

  return (
    <div className="flex" style={{ height: 'calc(100% + 48px)', margin: -24 }} data-page="AiChatPage">
      <ConversationList
        conversations={conversations}
        selectedId={selectedId}
        onSelect={(id) => chat.select(id)}
        onCreate={newConversation}
        onRemove={(id) => chat.remove(id)}
      />
      <section className="flex min-w-0 flex-1 flex-col">
        {selectedId === null ? (
          <div className="flex flex-1 items-center justify-center" style={{ background: token.colorBgLayout }}>
            <EmptyState description="选择或创建一个对话开始 AI 问答" actionText="开始新对话" onAction={newConversation} />
          </div>
        ) : (
          <>
            <ChatHeader
              conversation={conversations.find((c) => c.id === selectedId)}
              models={models}
              busy={view.busy}
              useRag={useRag}
              onUseRag={setUseRag}
              onSwitchModel={(modelId) => switchModel(selectedId, modelId)}
            />
            <MessageArea rows={view.rows} messages={view.messages} stream={view.stream} />
            <QuestionBox
              draft={view.draft}
              onDraft={(text) => chat.setDraft(text)}
              busy={view.busy}
              onSend={() => chat.ask(useRag)}
              onStop={() => chat.stop()}
            />
          </>
        )}
      </section>
    </div>
  );
}
