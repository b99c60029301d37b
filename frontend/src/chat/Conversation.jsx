import { useTranslation } from 'react-i18next';

function Totals({ totals }) {
  const { t } = useTranslation();
  const parts = [t('chat.pieces', { count: totals.total_chunks })];
  if (totals.total_duration_ms != null) parts.push(t('chat.duration', { seconds: (totals.total_duration_ms / 1000).toFixed(1) }));
  if (totals.eval_count != null) parts.push(t('chat.tokens', { count: totals.eval_count }));
  return <p className="totals">{parts.join(' · ')}</p>;
}

function Reply({ m }) {
  const { t } = useTranslation();
  return (
    <div className={`msg assistant ${m.status}`} data-request-id={m.id}>
      <div className="text">{m.text}</div>
      {m.status === 'streaming' && <p className="muted">{t('chat.writing')}</p>}
      {m.status === 'done' && <Totals totals={m.totals} />}
      {m.status === 'error' && (
        <div className="error" role="alert">
          <p className="error-text">{m.error}</p>
          {m.advice?.length > 0 && (
            <div className="advice">
              <p>{t('chat.oom')}</p>
              <ul>
                {m.advice.map((s) => (
                  <li key={s}>{s}</li>
                ))}
              </ul>
            </div>
          )}
        </div>
      )}
    </div>
  );
}

export default function Conversation({ messages }) {
  return (
    <div className="conversation" aria-live="polite">
      {messages.map((m) =>
        m.role === 'user' ? (
          <div key={m.id} className="msg user">
            {m.text}
          </div>
        ) : (
          <Reply key={m.id} m={m} />
        ),
      )}
    </div>
  );
}
