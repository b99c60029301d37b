import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText, invoke } from '../bridge.js';
import { useSettings } from '../store.js';
import { mask, useAction } from './useAction.jsx';
import Notice from '../Notice.jsx';

const PROVIDERS = ['openai', 'anthropic', 'google'];

export default function Keys() {
  const { t } = useTranslation();
  const provider = useSettings((s) => s.provider);
  const setProvider = useSettings((s) => s.setProvider);
  const [key, setKey] = useState('');
  const [said, setSaid] = useState(null);
  const action = useAction();

  const run = (what, fn) => {
    setSaid(null);
    return action.run(async () => {
      try {
        const r = await fn();
        setSaid({ what, r });
        return r;
      } catch (e) {
        setSaid({ what, failed: errorText(e) });
        return undefined;
      }
    });
  };

  const verdict = () => {
    if (!said) return null;
    const { what, r, failed } = said;
    const name = (p) => t(`keys.names.${p}`, { defaultValue: p });
    if (failed != null) {
      // A key that was accepted but could not be stored says so in its own words.
      if (what === 'save' && failed.startsWith('Failed to store API key')) return failed;
      if (what === 'save') return t('keys.checkFailedNotSaved', { error: failed });
      if (what === 'check') return t('keys.checkFailed', { error: failed });
      return failed;
    }
    if (what === 'check' || what === 'save') {
      if (r.valid) return t(what === 'save' ? 'keys.savedValid' : 'keys.valid', { provider: name(r.provider) });
      // Only an answer of the provider itself is a refusal; the form check and an
      // unsupported provider never reached it.
      const refused = /^Authentication failed|^Provider error \([1-9]\d*\)/.test(r.message ?? '');
      const text = t(refused ? 'keys.refused' : 'keys.notChecked', { provider: name(r.provider), message: r.message });
      if (what !== 'save') return text;
      return (
        <>
          {text}
          <br />
          {t('keys.notSaved')}
        </>
      );
    }
    if (what === 'saveRaw') return t('keys.savedRaw');
    if (what === 'show') return r == null ? t('keys.none') : t('keys.stored', { key: mask(r) });
    if (what === 'delete') return t('keys.deleted');
    return null;
  };

  return (
    <section className="card" aria-labelledby="keys-title">
      <h2 id="keys-title">{t('keys.title')}</h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          run('save', () => invoke('store_validated_api_key', { provider, key }));
        }}
      >
        <label>
          {t('keys.provider')}{' '}
          <select value={provider} onChange={(e) => {
              // A key typed for one provider is never offered to another.
              setProvider(e.target.value);
              setKey('');
              setSaid(null);
            }}>
            {PROVIDERS.map((p) => (
              <option key={p} value={p}>
                {t(`keys.names.${p}`)}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t('keys.key')}{' '}
          <input
            type="password"
            autoComplete="off"
            value={key}
            onChange={(e) => {
              setKey(e.target.value);
              setSaid(null);
            }}
          />
        </label>
        <div className="row">
          <button type="submit" disabled={action.busy}>
            {t('keys.checkSave')}
          </button>
          <button type="button" disabled={action.busy} onClick={() => run('check', () => invoke('validate_api_key', { provider, key }))}>
            {t('keys.checkOnly')}
          </button>
          <button type="button" className="link" disabled={action.busy} onClick={() => run('saveRaw', () => invoke('store_api_key', { provider, key }))}>
            {t('keys.saveRaw')}
          </button>
        </div>
        <div className="row">
          <button type="button" disabled={action.busy} onClick={() => run('show', () => invoke('get_api_key', { provider }))}>
            {t('keys.show')}
          </button>
          <button type="button" disabled={action.busy} onClick={() => run('delete', () => invoke('delete_api_key', { provider }))}>
            {t('keys.delete')}
          </button>
        </div>
      </form>
      {action.busy && <p className="muted">{t('common.working')}</p>}
      {verdict() && (
        <Notice className={said.failed != null || said.r?.valid === false ? 'error-text verdict' : 'verdict'} role="alert">
          {verdict()}
        </Notice>
      )}
    </section>
  );
}
