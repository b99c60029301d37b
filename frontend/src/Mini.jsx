import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from './bridge.js';
import { useEvent } from './useEvent.js';
import { useLocalServer, useLocalServerWatch } from './localServer.js';
import { StatusText } from './main/LocalModel.jsx';
import { useLocalChat } from './chat/useLocalChat.js';
import Conversation from './chat/Conversation.jsx';
import Composer from './chat/Composer.jsx';
import Notice from './Notice.jsx';

// The small prompt window: one box, filled by the desktop, sent like a chat
// message on its own. It is shown and hidden many times while its page stays
// loaded, so whatever it shows is read again each time it comes up. Escape
// hides it; the shell handles that key for this window.
export default function Mini() {
  const { t } = useTranslation();
  const [prompt, setPrompt] = useState('');
  const [notice, setNotice] = useState(null);
  const model = useLocalServer((s) => s.model);
  const running = useLocalServer((s) => s.status?.running === true);
  const chat = useLocalChat({ conversation: false });
  const box = useRef(null);
  const last = useMemo(() => chat.messages.slice(-1), [chat.messages]);
  useLocalServerWatch();

  // Ready to type into whenever the window comes up. The prompt left behind
  // is selected as the window goes, so typing replaces it when it is shown
  // again; selecting it on showing could take keys typed before that event.
  useEffect(() => {
    const focusBox = () => box.current?.focus();
    const onVisible = () => {
      if (document.visibilityState === 'visible') focusBox();
      else box.current?.select();
    };
    focusBox();
    window.addEventListener('focus', focusBox);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('focus', focusBox);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, []);

  useEvent(
    'mini:set-prompt',
    (text) => {
      setPrompt(String(text));
      box.current?.focus();
    },
    (e) => setNotice(t('mini.noEvents', { reason: errorText(e) })),
  );

  return (
    <div className="mini">
      {notice && <Notice className="muted">{notice}</Notice>}
      {chat.warning && <Notice className="warning">{chat.warning}</Notice>}
      <Composer
        prompt={prompt}
        setPrompt={setPrompt}
        onSend={(text) => chat.send(model, text)}
        onStop={chat.stop}
        streaming={chat.streaming}
        disabled={!model || !running}
        boxRef={box}
      />
      <p className="muted model-name" role="status">
        {running && model ? t('mini.model', { model }) : running ? t('model.none') : <StatusText />}
      </p>
      <Conversation messages={last} />
    </div>
  );
}
