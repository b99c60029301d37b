import { useCallback, useState } from 'react';
import { errorText } from '../bridge.js';
import Notice from '../Notice.jsx';

// Runs one back-end call at a time for a form, keeping its outcome or error text.
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [result, setResult] = useState(null);
  const run = useCallback(async (fn) => {
    setBusy(true);
    setError(null);
    setResult(null);
    try {
      const r = await fn();
      setResult(r);
      return r;
    } catch (e) {
      setError(errorText(e));
      return undefined;
    } finally {
      setBusy(false);
    }
  }, []);
  // The form changed: what was said about it no longer holds.
  const clear = useCallback(() => {
    setError(null);
    setResult(null);
  }, []);
  return { busy, error, result, run, clear };
}

// Shows a secret's ends only: enough to recognise it, not to copy it.
export function mask(secret) {
  if (secret.length <= 8) return '•'.repeat(secret.length);
  return `${secret.slice(0, 3)}…${secret.slice(-4)}`;
}

// What came of the form's last action, beside the form and in view.
export function Outcome({ action, children }) {
  if (action.error)
    return (
      <Notice className="error-text" role="alert">
        {action.error}
      </Notice>
    );
  if (children == null || children === false) return null;
  return <Notice as="div">{children}</Notice>;
}
