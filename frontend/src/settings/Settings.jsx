import './settings.css';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invoke } from '../bridge.js';
import { useSettings } from '../store.js';
import Keys from './Keys.jsx';
import Session from './Session.jsx';
import McpServers from './McpServers.jsx';
import { Outcome, useAction } from './useAction.jsx';
import Notice from '../Notice.jsx';

function Clipboard() {
  const { t } = useTranslation();
  const enabled = useSettings((s) => s.clipboardMonitor);
  const setEnabled = useSettings((s) => s.setClipboardMonitor);
  const [error, setError] = useState(null);
  const toggle = async (on) => {
    setError(null);
    try {
      await invoke('toggle_clipboard_monitor', { enabled: on });
      setEnabled(on);
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <>
      <label className="check">
        <input type="checkbox" checked={enabled} onChange={(e) => toggle(e.target.checked)} />
        <span>{t('desktop.clipboard')}</span>
      </label>
      {error && <Notice className="error-text">{error}</Notice>}
    </>
  );
}

function FileAction() {
  const { t } = useTranslation();
  const [filePath, setFilePath] = useState('');
  const [skillId, setSkillId] = useState('');
  const action = useAction();
  const submit = (e) => {
    e.preventDefault();
    action.run(async () => {
      await invoke('context_menu_action', { filePath, skillId });
      return t('desktop.fileSent');
    });
  };
  return (
    <form onSubmit={submit}>
      <h3>{t('desktop.fileTitle')}</h3>
      <label className="field">
        <span>{t('desktop.filePath')}</span>
        <input
          value={filePath}
          onChange={(e) => {
            setFilePath(e.target.value);
            action.clear();
          }}
        />
      </label>
      <label className="field">
        <span>{t('desktop.skillId')}</span>
        <input
          value={skillId}
          onChange={(e) => {
            setSkillId(e.target.value);
            action.clear();
          }}
        />
      </label>
      <button type="submit" disabled={action.busy || !filePath}>
        {t('desktop.fileSend')}
      </button>
      <Outcome action={action}>{action.result && <p className="verdict">{action.result}</p>}</Outcome>
    </form>
  );
}

function Updates() {
  const { t } = useTranslation();
  const action = useAction();
  const [checked, setChecked] = useState(false);
  const check = () => action.run(() => invoke('check_for_updates')).then(() => setChecked(true));
  const info = action.result;
  return (
    <section className="card" aria-labelledby="updates-title">
      <h2 id="updates-title">{t('updates.title')}</h2>
      <button type="button" disabled={action.busy} onClick={check}>
        {action.busy ? t('updates.checking') : t('updates.check')}
      </button>
      <Outcome action={action}>
        {checked && !action.busy && !info && <p className="verdict">{t('updates.latest')}</p>}
        {info && (
          <div className="verdict">
            <p>
              <strong>{t('updates.available', { version: info.version })}</strong>
            </p>
            {info.date && <p className="muted">{t('updates.date', { date: info.date })}</p>}
            {info.body && <pre className="notes">{info.body}</pre>}
          </div>
        )}
      </Outcome>
    </section>
  );
}

// `shown`: the settings are in view (they stay mounted, hidden, while the chat shows).
// The cards stand in two columns that stack on a narrow window, each column as
// tall as its own cards, so a tall card leaves no hole beside the short ones.
export default function Settings({ shown = true }) {
  const { t } = useTranslation();
  return (
    <div className="settings">
      <div className="column">
        <Keys />
        <McpServers shown={shown} />
      </div>
      <div className="column">
        <Session />
        <section className="card" aria-labelledby="desktop-title">
          <h2 id="desktop-title">{t('desktop.title')}</h2>
          <Clipboard />
          <FileAction />
        </section>
        <Updates />
      </div>
    </div>
  );
}
