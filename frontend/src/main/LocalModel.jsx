import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocalServer } from '../localServer.js';
import Notice from '../Notice.jsx';

// The status line both windows show: starting, running, not running, or why it is unknown.
export function StatusText() {
  const { t } = useTranslation();
  const { status, error, starting } = useLocalServer();
  if (starting) return t('model.starting');
  if (error) return <span className="error-text">{error}</span>;
  if (status === null) return t('model.checking');
  return status.running ? t('model.running', { version: status.version }) : t('model.stopped');
}

// Beside a reply that is still awaited: the server was found gone, and a way to start it.
export function ServerGone() {
  const { t } = useTranslation();
  const gone = useLocalServer((s) => s.status?.running === false || s.starting);
  const starting = useLocalServer((s) => s.starting);
  const startError = useLocalServer((s) => s.startError);
  const start = useLocalServer((s) => s.start);
  if (!gone) return null;
  return (
    <Notice className="server-gone" role="status">
      {starting ? t('model.starting') : t('model.stopped')}{' '}
      {!starting && (
        <button type="button" onClick={start}>
          {t('model.start')}
        </button>
      )}
      {startError && <span className="error-text"> {startError}</span>}
    </Notice>
  );
}

// Whether the local model server runs, a way to start it, and the model choice.
function LocalModel() {
  const { t } = useTranslation();
  const { status, starting, startError, models, modelsError, model, start, choose, loadModels } = useLocalServer();
  const running = status?.running === true && !starting;
  return (
    <section className="local-model" aria-label={t('model.title')}>
      <p className="status" role="status">
        <span className={running ? 'dot on' : 'dot off'} />
        <StatusText />
      </p>
      {!running && !starting && (
        <button type="button" onClick={start}>
          {t('model.start')}
        </button>
      )}
      {startError && (
        <Notice as="span" className="error-text">
          {startError}
        </Notice>
      )}
      {running && (
        <>
          <label>
            {t('model.label')}{' '}
            <select value={model} onChange={(e) => choose(e.target.value)}>
              {models.map((m) => (
                <option key={m.name} value={m.name}>
                  {m.name}
                </option>
              ))}
            </select>
          </label>
          <button type="button" className="link" onClick={loadModels}>
            {t('model.refresh')}
          </button>
          {models.length === 0 && !modelsError && <span className="muted">{t('model.none')}</span>}
          {modelsError && (
            <Notice as="span" className="error-text">
              {modelsError}
            </Notice>
          )}
        </>
      )}
    </section>
  );
}

export default memo(LocalModel);
