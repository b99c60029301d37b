import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../bridge.js';
import { Outcome, mask, useAction } from './useAction.jsx';

export default function Session() {
  const { t } = useTranslation();
  const [token, setToken] = useState('');
  const [said, setSaid] = useState(null);
  const action = useAction();
  const run = (fn, text) => {
    setSaid(null);
    return action.run(async () => setSaid(text(await fn())));
  };

  return (
    <section className="card" aria-labelledby="session-title">
      <h2 id="session-title">{t('session.title')}</h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          run(() => invoke('store_session', { token }), () => t('session.saved'));
        }}
      >
        <label>
          {t('session.token')}{' '}
          <input
            type="password"
            autoComplete="off"
            value={token}
            onChange={(e) => {
              setToken(e.target.value);
              setSaid(null);
              action.clear();
            }}
          />
        </label>
        <div className="row">
          <button type="submit" disabled={action.busy}>
            {t('session.save')}
          </button>
          <button type="button" disabled={action.busy} onClick={() => run(() => invoke('get_session'), (r) => (r == null ? t('session.none') : t('session.stored', { token: mask(r) })))}>
            {t('session.show')}
          </button>
          <button
            type="button"
            disabled={action.busy}
            onClick={() =>
              run(
                () => invoke('clear_session'),
                () => {
                  // Signed out: the token is gone from the box too.
                  setToken('');
                  return t('session.cleared');
                },
              )
            }
          >
            {t('session.clear')}
          </button>
        </div>
      </form>
      <Outcome action={action}>{said && !action.busy && <p className="verdict">{said}</p>}</Outcome>
    </section>
  );
}
