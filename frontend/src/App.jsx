import { Suspense, lazy, useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from './bridge.js';
import { useSettings } from './store.js';
import { useLocalServer, useLocalServerWatch } from './localServer.js';
import { useLocalChat } from './chat/useLocalChat.js';
import Conversation from './chat/Conversation.jsx';
import Composer from './chat/Composer.jsx';
import LocalModel from './main/LocalModel.jsx';
import MemoryLine from './main/MemoryLine.jsx';
import Desktop from './main/Desktop.jsx';
import Notice from './Notice.jsx';

const Settings = lazy(() => import('./settings/Settings.jsx'));

export default function App() {
  const { t } = useTranslation();
  const [view, setView] = useState('chat');
  // Once opened the settings stay, hidden, so what was typed there waits for the person's return.
  const [settingsOpened, setSettingsOpened] = useState(false);
  const show = (v) => {
    if (v === 'settings') setSettingsOpened(true);
    setView(v);
  };
  const [prompt, setPrompt] = useState('');
  const model = useLocalServer((s) => s.model);
  const running = useLocalServer((s) => s.status?.running === true);
  const chat = useLocalChat();
  const box = useRef(null);
  useLocalServerWatch();

  // Typing at launch goes into the prompt box.
  useEffect(() => box.current?.focus(), []);

  // Escape stops a running reply, wherever the focus is.
  const stop = useRef(chat.stop);
  stop.current = chat.streaming ? chat.stop : null;
  useEffect(() => {
    const onKey = (e) => {
      if (e.key === 'Escape' && stop.current) stop.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  // The monitor runs from launch; a switch turned off earlier stays off.
  useEffect(() => {
    if (!useSettings.getState().clipboardMonitor) invoke('toggle_clipboard_monitor', { enabled: false }).catch(() => {});
  }, []);

  // The box empties when the message joins the conversation, after the request went out.
  const send = (text) => chat.send(model, text, () => setPrompt(''));

  // The button greys out once the conversation is empty: the focus goes on to the prompt box.
  const newChat = () => {
    chat.reset();
    box.current?.focus();
  };

  // A copied text taken as the prompt is ready to be sent with Enter.
  const usePrompt = useCallback((text) => {
    setPrompt(text);
    box.current?.focus();
  }, []);

  return (
    <div className="app">
      <header className="top">
        <h1>{t('app.name')}</h1>
        <nav className="tabs">
          <button type="button" aria-pressed={view === 'chat'} onClick={() => show('chat')}>
            {t('nav.chat')}
          </button>
          <button type="button" aria-pressed={view === 'settings'} onClick={() => show('settings')}>
            {t('nav.settings')}
          </button>
        </nav>
      </header>
      {settingsOpened && (
        <div className="pane" hidden={view !== 'settings'}>
          <Suspense fallback={<p className="muted">{t('common.loading')}</p>}>
            <Settings shown={view === 'settings'} />
          </Suspense>
        </div>
      )}
      {/* Kept mounted while settings show, so no desktop event or stream piece is missed. */}
      <div className="main" hidden={view !== 'chat'}>
        <main className="chat">
          <div className="chat-head">
            <LocalModel />
            <button type="button" className="link new-chat" onClick={newChat} disabled={chat.streaming || chat.messages.length === 0}>
              {t('chat.new')}
            </button>
          </div>
          {chat.warning && (
            <Notice className="warning" role="status">
              {chat.warning}
            </Notice>
          )}
          <Conversation messages={chat.messages} />
          {chat.stopError && <Notice className="error-text">{chat.stopError}</Notice>}
          <Composer
            prompt={prompt}
            setPrompt={setPrompt}
            onSend={send}
            onStop={chat.stop}
            streaming={chat.streaming}
            disabled={!model || !running}
            boxRef={box}
          />
        </main>
        <Desktop onUsePrompt={usePrompt} />
      </div>
      <footer>
        <MemoryLine tick={chat.streaming} />
      </footer>
    </div>
  );
}
