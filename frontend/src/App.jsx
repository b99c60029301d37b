import { Suspense, lazy, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from './bridge.js';
import { useSettings } from './store.js';
import { useLocalChat } from './chat/useLocalChat.js';
import Conversation from './chat/Conversation.jsx';
import Composer from './chat/Composer.jsx';
import LocalModel from './main/LocalModel.jsx';
import MemoryLine from './main/MemoryLine.jsx';
import Desktop from './main/Desktop.jsx';

const Settings = lazy(() => import('./settings/Settings.jsx'));

export default function App() {
  const { t } = useTranslation();
  const [view, setView] = useState('chat');
  const [model, setModel] = useState('');
  const [prompt, setPrompt] = useState('');
  const chat = useLocalChat();

  // The monitor runs from launch; a switch turned off earlier stays off.
  useEffect(() => {
    if (!useSettings.getState().clipboardMonitor) invoke('toggle_clipboard_monitor', { enabled: false }).catch(() => {});
  }, []);

  const send = (text) => {
    chat.send(model, text);
    setPrompt('');
  };

  return (
    <div className="app">
      <header className="top">
        <h1>{t('app.name')}</h1>
        <nav className="tabs">
          <button type="button" aria-pressed={view === 'chat'} onClick={() => setView('chat')}>
            {t('nav.chat')}
          </button>
          <button type="button" aria-pressed={view === 'settings'} onClick={() => setView('settings')}>
            {t('nav.settings')}
          </button>
        </nav>
      </header>
      {view === 'settings' && (
        <Suspense fallback={<p className="muted">{t('common.loading')}</p>}>
          <Settings />
        </Suspense>
      )}
      {/* Kept mounted while settings show, so no desktop event or stream piece is missed. */}
      <div className="main" hidden={view !== 'chat'}>
        <main className="chat">
          <LocalModel model={model} setModel={setModel} />
          {chat.warning && (
            <p className="warning" role="status">
              {chat.warning}
            </p>
          )}
          <Conversation messages={chat.messages} />
          {chat.stopError && <p className="error-text">{chat.stopError}</p>}
          <Composer
            prompt={prompt}
            setPrompt={setPrompt}
            onSend={send}
            onStop={chat.stop}
            streaming={chat.streaming}
            disabled={!model}
          />
        </main>
        <Desktop onUsePrompt={setPrompt} />
      </div>
      <footer>
        <MemoryLine tick={chat.streaming} />
      </footer>
    </div>
  );
}
