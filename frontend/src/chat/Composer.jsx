import { useTranslation } from 'react-i18next';

// The prompt box with Send and, while a reply streams, Stop. `boxRef` reaches
// the box, for windows that focus it when shown.
export default function Composer({ prompt, setPrompt, onSend, onStop, streaming, disabled, boxRef }) {
  const { t } = useTranslation();
  const submit = (e) => {
    e.preventDefault();
    // Enter takes this path too, so it obeys the same rule as the greyed-out Send.
    if (!streaming && !disabled && prompt.trim()) onSend(prompt);
  };
  const onKeyDown = (e) => {
    if (e.key === 'Enter' && !e.shiftKey) submit(e);
  };
  return (
    <form className="composer" onSubmit={submit}>
      <textarea
        ref={boxRef}
        aria-label={t('chat.prompt')}
        placeholder={t('chat.placeholder')}
        value={prompt}
        onChange={(e) => setPrompt(e.target.value)}
        onKeyDown={onKeyDown}
        rows={3}
      />
      {streaming ? (
        <button type="button" className="stop" onClick={onStop}>
          {t('chat.stop')}
        </button>
      ) : (
        <button type="submit" disabled={disabled || !prompt.trim()}>
          {t('chat.send')}
        </button>
      )}
    </form>
  );
}
