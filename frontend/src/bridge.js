// The one place the page touches the shell's bridge. The shell injects
// window.__CORVALA__ before the page's scripts run; a page opened without it
// (a plain browser) gets a clear error instead of a crash.
function bridge() {
  const b = window.__CORVALA__;
  if (!b) throw new Error('The desktop bridge is not available');
  return b;
}

// Resolves with the command's answer; rejects with the back end's error text.
export function invoke(cmd, args = {}) {
  try {
    return bridge().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(String(e.message ?? e));
  }
}

// Subscribes to an event; resolves with a function that unsubscribes.
export async function listen(event, handler) {
  return bridge().listen(event, (e) => handler(e.payload));
}

// Error texts arrive as strings; anything else (an Error from the page itself) is shown by its message.
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

export const isMini = new URLSearchParams(window.location.search).get('mini') === '1';

// Request ids may hold only letters, digits, '-' and '_' (they name events).
// randomUUID needs a secure context, which a custom scheme may not be.
export function newRequestId() {
  if (typeof crypto.randomUUID === 'function' && window.isSecureContext) return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
