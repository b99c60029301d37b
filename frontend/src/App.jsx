import { Suspense, lazy, useState } from 'react';

const Settings = lazy(() => import('./settings/Settings.jsx'));

export default function App() {
  const [view, setView] = useState('chat');
  return (
    <div className="app">
      <nav className="tabs">
        <button type="button" onClick={() => setView('chat')}>Chat</button>
        <button type="button" onClick={() => setView('settings')}>Settings</button>
      </nav>
      {view === 'settings' ? (
        <Suspense fallback={<p>Loading…</p>}><Settings /></Suspense>
      ) : (
        <main>Chat</main>
      )}
    </div>
  );
}
