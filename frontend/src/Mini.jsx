import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invoke } from './bridge.js';
import { pickModel, storedModel } from './store.js';
import { useEvent } from './useEvent.js';
import { useLocalChat } from './chat/useLocalChat.js';
import Conversation from './chat/Conversation.jsx';
import Composer from './chat/Composer.jsx';

// The small prompt window: one box, filled by the desktop, sent like a chat message.
export default function Mini() {
  const { t } = useTranslation();
  const [prompt, setPrompt] = useState('');
  const [model, setModel] = useState(storedModel() ?? '');
  const [notice, setNotice] = useState(null);
  const chat = useLocalChat();

  useEvent('mini:set-prompt', (text) => setPrompt(String(text)), (e) => setNotice(t('mini.noEvents', { reason: errorText(e) })));

  useEffect(() => {
    invoke('ollama_list_models').then(
      (list) => setModel(pickModel(list, storedModel())),
      (e) => setNotice(errorText(e)),
    );
  }, []);

  const last = chat.messages.slice(-1);
  return (
    <div className="mini">
      {notice && <p className="muted">{notice}</p>}
      {chat.warning && <p className="warning">{chat.warning}</p>}
      <Composer
        prompt={prompt}
        setPrompt={setPrompt}
        onSend={(text) => chat.send(model, text)}
        onStop={chat.stop}
        streaming={chat.streaming}
        disabled={!model}
      />
      <p className="muted model-name">{model ? t('mini.model', { model }) : t('model.none')}</p>
      <Conversation messages={last} />
    </div>
  );
}
