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
  // What the last capture came to, { shot }, { error } or { cancelled }: each
  // outcome takes the place of the one before, and the person may dismiss it.
  const [outcome, setOutcome] = useState(null);
  const [waiting, setWaiting] = useState(false);
  const [copied, setCopied] = useState(null);
  const [file, setFile] = useState(null);

  useEvent('screenshot:captured', (p) => {
    setWaiting(false);
    setOutcome({ shot: splitDataUrl(p?.data) });
  });
  useEvent('screenshot:error', (message) => {
    setWaiting(false);
    const text = String(message);
    setOutcome(text === CANCELLED ? { cancelled: true } : { error: text });
  });
  useEvent('clipboard:new-text', (text) => setCopied(String(text)));
  useEvent('context-menu:action', (p) => setFile(p));

  const capture = async () => {
    // A picture stays until the new capture's outcome; an old failure goes at once.
    setOutcome((o) => (o?.shot ? o : null));
    setWaiting(true);
    try {
      await invoke('trigger_screenshot');
    } catch (e) {
      setWaiting(false);
      setOutcome({ error: errorText(e) });
    }
  };
  const dismiss = () => setOutcome(null);
  const shot = outcome?.shot;

  return (
    <aside className="desktop">
      <section aria-label={t('shot.title')}>
        <button type="button" onClick={capture}>
          {t('shot.take')}
        </button>
        {waiting && (
          <Notice className="muted" onDismiss={() => setWaiting(false)}>
            {t('shot.waiting')}
          </Notice>
        )}
        {outcome?.cancelled && (
          <Notice className="muted" role="status" onDismiss={dismiss}>
            {t('shot.cancelled')}
          </Notice>
        )}
        {outcome?.error && (
          <Notice className="error-text" role="alert" onDismiss={dismiss}>
            {outcome.error}
          </Notice>
        )}
        {shot && (
          <Notice as="div" className="shot" onDismiss={dismiss}>
            <DataImage base64={shot.base64} mime={shot.mime} label={t('shot.title')} />
          </Notice>
        )}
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
