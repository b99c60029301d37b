import { useRef } from 'react';
import { useTranslation } from 'react-i18next';

// The conversation beside this prompt box, in either window.
const conversationOf = (el) => el.closest('.chat, .mini')?.querySelector('.conversation');

// The prompt box with Send and, while a reply streams, Stop. `boxRef` reaches
// the box, for windows that focus it when shown.
export default function Composer({ prompt, setPrompt, onSend, onStop, streaming, disabled, boxRef }) {
  const { t } = useTranslation();
  const own = useRef(null);
  const box = boxRef ?? own;
  // Send and Stop come and go under the pointer: the focus stays in the box, ready for the next prompt.
  const refocus = () => box.current?.focus();
  // A mouse press on Send or Stop leaves the focus where it is: moving it to
  // the button and back costs the engine a frame of its own on each (tens of
  // ms), drawn between the press and the click.
  const keepFocus = (e) => e.preventDefault();
  const submit = (e) => {
    e.preventDefault();
    // Enter takes this path too, so it obeys the same rule as the greyed-out Send.
    if (!streaming && !disabled && prompt.trim()) onSend(prompt);
    refocus();
  };
  const onKeyDown = (e) => {
    if (e.key === 'Enter' && !e.shiftKey) submit(e);
    else if (e.key === 'PageUp' || e.key === 'PageDown') {
      const c = conversationOf(e.currentTarget);
      if (!c) return;
      e.preventDefault();
      c.scrollBy({ top: (e.key === 'PageUp' ? -0.9 : 0.9) * c.clientHeight });
    }
  };
  // Stop takes the place of Send under the pointer, so the second click of a
  // double click on Send lands on it: a click that the browser counts as part
  // of a double click (within the system's double-click time) is no Stop.
  // The first click on Stop itself always counts, and so does a key.
  const stop = (e) => {
    if (e.detail < 2) onStop();
    refocus();
  };
  return (
    <form className="composer" onSubmit={submit}>
      <textarea
        ref={box}
        aria-label={t('chat.prompt')}
        placeholder={t('chat.placeholder')}
        value={prompt}
        onChange={(e) => setPrompt(e.target.value)}
        onKeyDown={onKeyDown}
        rows={3}
      />
      {streaming ? (
        <button type="button" className="stop" onMouseDown={keepFocus} onClick={stop}>
          {t('chat.stop')}
        </button>
      ) : (
        <button type="submit" onMouseDown={keepFocus} disabled={disabled || !prompt.trim()}>
          {t('chat.send')}
        </button>
      )}
    </form>
  );
}
