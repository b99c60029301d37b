import { memo, useLayoutEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import Notice, { revealOnOpen } from '../Notice.jsx';
import { ServerGone } from '../main/LocalModel.jsx';
import Waiting from './Waiting.jsx';

// How close to the end still counts as "at the end" (rounding, a last line being laid out).
const AT_END_PX = 24;

function Totals({ totals }) {
  const { t } = useTranslation();
  const parts = [t('chat.pieces', { count: totals.total_chunks })];
  if (totals.total_duration_ms != null) parts.push(t('chat.duration', { seconds: (totals.total_duration_ms / 1000).toFixed(1) }));
  if (totals.eval_count != null) parts.push(t('chat.tokens', { count: totals.eval_count }));
  return <p className="totals">{parts.join(' · ')}</p>;
}

// Each message draws again only when it changes itself: while a reply
// streams, the rest of the conversation is left alone.
const Prompt = memo(function Prompt({ m }) {
  return <div className="msg user">{m.text}</div>;
});

const Reply = memo(function Reply({ m }) {
  const { t } = useTranslation();
  return (
    <div className={`msg assistant ${m.status}`} data-request-id={m.id}>
      <div className="text">{m.parts ?? m.text}</div>
      {m.status === 'streaming' && (
        <>
          <Waiting text={m.text} />
          <ServerGone />
        </>
      )}
      {m.status === 'done' && <Totals totals={m.totals} />}
      {/* Stopped by the person: no failure, so no error colour; the words so far stay above. */}
      {m.status === 'stopped' && (
        <div className="stopped-note">
          <p className="muted">{t(m.text ? 'chat.stopped' : 'chat.stoppedEarly')}</p>
          {m.details && (
            <details onToggle={revealOnOpen}>
              <summary>{t('chat.details')}</summary>
              <pre className="details">{m.details}</pre>
            </details>
          )}
        </div>
      )}
      {m.status === 'error' && (
        <Notice as="div" className="error" role="alert">
          <p className="error-text">{m.error}</p>
          {m.details && (
            <details onToggle={revealOnOpen}>
              <summary>{t('chat.details')}</summary>
              <pre className="details">{m.details}</pre>
            </details>
          )}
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
        </Notice>
      )}
    </div>
  );
});

// The messages scroll on their own and follow a growing reply, unless the
// person has scrolled up to read. Whether the view was at the end is judged
// against the height the content had before it grew, at the moment it grows:
// a scroll event arrives a frame late and would judge a position already left.
function Conversation({ messages }) {
  const box = useRef(null);
  const height = useRef(0);
  const count = useRef(0);
  useLayoutEffect(() => {
    const b = box.current;
    if (!b) return;
    // A new message is the person's own: show it, and follow its reply.
    const following =
      messages.length > count.current || height.current - b.scrollTop - b.clientHeight <= AT_END_PX;
    count.current = messages.length;
    if (following) b.scrollTop = b.scrollHeight;
    height.current = b.scrollHeight;
  }, [messages]);
  return (
    <div className="conversation" aria-live="polite" ref={box}>
      {messages.map((m) => (m.role === 'user' ? <Prompt key={m.id} m={m} /> : <Reply key={m.id} m={m} />))}
    </div>
  );
}

export default memo(Conversation);
