import { memo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invoke } from '../bridge.js';
import { useEvent } from '../useEvent.js';
import DataImage, { splitDataUrl } from '../DataImage.jsx';
import Notice from '../Notice.jsx';

// The capture's own word for a selection the person called off: no failure.
const CANCELLED = 'screenshot cancelled';

// What the desktop hands the page: screenshots, copied texts, files from the context menu.
function Desktop({ onUsePrompt }) {
  const { t } = useTranslation();
  const [shot, setShot] = useState(null);
  const [shotError, setShotError] = useState(null);
  const [cancelled, setCancelled] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [copied, setCopied] = useState(null);
  const [file, setFile] = useState(null);

  useEvent('screenshot:captured', (p) => {
    setWaiting(false);
    setShotError(null);
    setCancelled(false);
    setShot(splitDataUrl(p?.data));
  });
  useEvent('screenshot:error', (message) => {
    setWaiting(false);
    const text = String(message);
    setCancelled(text === CANCELLED);
    setShotError(text === CANCELLED ? null : text);
  });
  useEvent('clipboard:new-text', (text) => setCopied(String(text)));
  useEvent('context-menu:action', (p) => setFile(p));

  const capture = async () => {
    setShotError(null);
    setCancelled(false);
    setWaiting(true);
    try {
      await invoke('trigger_screenshot');
    } catch (e) {
      setWaiting(false);
      setShotError(errorText(e));
    }
  };

  return (
    <aside className="desktop">
      <section aria-label={t('shot.title')}>
        <button type="button" onClick={capture}>
          {t('shot.take')}
        </button>
        {waiting && <p className="muted">{t('shot.waiting')}</p>}
        {cancelled && (
          <Notice className="muted" role="status">
            {t('shot.cancelled')}
          </Notice>
        )}
        {shotError && (
          <Notice className="error-text" role="alert">
            {shotError}
          </Notice>
        )}
        {shot && <DataImage base64={shot.base64} mime={shot.mime} label={t('shot.title')} />}
      </section>

      {copied && (
        <section className="offer" aria-label={t('clip.title')}>
          <p>{t('clip.title')}</p>
          <blockquote className="clip-text">{copied}</blockquote>
          <button type="button" onClick={() => {
              onUsePrompt(copied);
              setCopied(null);
            }}>
            {t('clip.use')}
          </button>
          <button type="button" className="link" onClick={() => setCopied(null)}>
            {t('common.dismiss')}
          </button>
        </section>
      )}

      {file && (
        <section className="offer" aria-label={t('file.title')}>
          <p>{t('file.title')}</p>
          <p className="file-path">{file.filePath}</p>
          <p className="muted">{t('file.skill', { skill: file.skillId })}</p>
          <button type="button" className="link" onClick={() => setFile(null)}>
            {t('common.dismiss')}
          </button>
        </section>
      )}
    </aside>
  );
}

export default memo(Desktop);
