import { useEffect, useState, useSyncExternalStore } from 'react';
import { message } from 'antd';
import { cancelAiGeneration, deleteAiConversation, listAiMessages, sendAiMessage } from '../../api/commands';
import { onBackEndEvent } from '../../api/events';
import { showError } from '../../feedback';
import { answerRuns } from './answerRuns';
import { ChatTurns, type ChatPorts, type ChatView } from './chatTurn';
import { showSendFailure } from './components/SendFailure';

const pagePorts: ChatPorts = {
  listMessages: listAiMessages,
  send: sendAiMessage,
  cancel: cancelAiGeneration,
  deleteConversation: deleteAiConversation,
  listen: (event, handler) => onBackEndEvent(event, handler),
  runs: answerRuns,
  requestFrame: (draw) => requestAnimationFrame(draw),
  cancelFrame: (id) => cancelAnimationFrame(id),
  notices: {
    error: (text) => void message.error(text),
    warning: (text) => void message.warning(text),
    rejected: (reason, prefix) => showError(reason, prefix),
    sendFailed: showSendFailure,
  },
};

/**
 * The page's chat turns for as long as the page is shown, and their view, drawn again whenever it
 * changes. `conversationsChanged` reloads the conversation list; it must keep its identity, since
 * a new one ends the visit (and so the answer's drawing) and starts another.
 */
export function useChatTurn(conversationsChanged: () => unknown): [ChatView, ChatTurns] {
  const [chat] = useState(() => new ChatTurns(pagePorts));
  useEffect(() => chat.open(conversationsChanged), [chat, conversationsChanged]);
  return [useSyncExternalStore(chat.subscribe, chat.getView), chat];
}
