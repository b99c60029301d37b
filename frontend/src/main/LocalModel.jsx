import { useTranslation } from 'react-i18next';
import { useLocalServer } from '../localServer.js';

// The status line both windows show: starting, running, not running, or why it is unknown.
export function StatusText() {
  const { t } = useTranslation();
  const { status, error, starting } = useLocalServer();
  if (starting) return t('model.starting');
  if (error) return <span className="error-text">{error}</span>;
  if (status === null) return t('model.checking');
  return status.running ? t('model.running', { version: status.version }) : t('model.stopped');
}

// Whether the local model server runs, a way to start it, and the model choice.
export default function LocalModel() {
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
      {startError && <span className="error-text">{startError}</span>}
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
          {modelsError && <span className="error-text">{modelsError}</span>}
        </>
      )}
    </section>
  );
}
