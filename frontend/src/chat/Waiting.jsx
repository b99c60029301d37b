import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

// How long a reply may go without a piece before it says what it waits for.
export const QUIET_MS = 3000;

// Beside a reply still being written: "Writing…" while pieces come, and after
// a few quiet seconds what it waits for (the model's first words, often while
// the model loads, or its next ones) and for how long. `text` is the reply so
// far: each new piece starts the count again.
export default function Waiting({ text }) {
  const { t } = useTranslation();
  const [quiet, setQuiet] = useState(null);
  // Set while drawing, so a piece costs no extra draw of its own.
  const last = useRef({ text, at: Date.now() });
  if (last.current.text !== text) last.current = { text, at: Date.now() };
  useEffect(() => {
    const timer = setInterval(() => {
      const ms = Date.now() - last.current.at;
      const said = last.current.text;
      setQuiet((q) => (ms >= QUIET_MS ? { text: said, seconds: Math.floor(ms / 1000) } : q && null));
    }, 1000);
    return () => clearInterval(timer);
  }, []);
  if (!quiet || quiet.text !== text) return <p className="muted">{t('chat.writing')}</p>;
  return (
    <p className="muted waiting" role="status">
      {t(text ? 'chat.waitingMore' : 'chat.waitingFirst', { seconds: quiet.seconds })}
    </p>
  );
}
