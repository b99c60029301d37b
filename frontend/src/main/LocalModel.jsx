import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invoke } from '../bridge.js';
import { pickModel, storeModel, storedModel } from '../store.js';

// Whether the local model server runs, a way to start it, and the model choice.
export default function LocalModel({ model, setModel }) {
  const { t } = useTranslation();
  const [status, setStatus] = useState(null);
  const [error, setError] = useState(null);
  const [starting, setStarting] = useState(false);
  const [models, setModels] = useState([]);
  const [modelsError, setModelsError] = useState(null);

  const loadModels = useCallback(async () => {
    try {
      const list = await invoke('ollama_list_models');
      setModels(list);
      setModelsError(null);
      setModel(pickModel(list, storedModel()));
    } catch (e) {
      setModels([]);
      setModelsError(errorText(e));
    }
  }, [setModel]);

  const detect = useCallback(async () => {
    setError(null);
    try {
      const s = await invoke('ollama_detect');
      setStatus(s);
      if (s.running) await loadModels();
    } catch (e) {
      setStatus(null);
      setError(errorText(e));
    }
  }, [loadModels]);

  useEffect(() => {
    detect();
  }, [detect]);

  const start = async () => {
    setStarting(true);
    setError(null);
    try {
      await invoke('ollama_start_service');
      await detect();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setStarting(false);
    }
  };

  const choose = (name) => {
    setModel(name);
    storeModel(name);
  };

  const running = status?.running;
  return (
    <section className="local-model" aria-label={t('model.title')}>
      <p className="status">
        <span className={running ? 'dot on' : 'dot off'} />
        {status === null && !error && t('model.checking')}
        {running && t('model.running', { version: status.version })}
        {status && !running && t('model.stopped')}
        {error && <span className="error-text">{error}</span>}
      </p>
      {!running && (
        <button type="button" onClick={start} disabled={starting}>
          {starting ? t('model.starting') : t('model.start')}
        </button>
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
          {modelsError && <span className="error-text">{modelsError}</span>}
        </>
      )}
    </section>
  );
}
