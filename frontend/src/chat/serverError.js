// The local server explains a refusal in a JSON body with an `error` text; the
// back end passes that body on at the end of its own message, for example
// 'HTTP request failed: HTTP 500 Internal Server Error: {"error":"..."}'.
// Gives the server's own text, or null when the message carries none.
export function serverErrorText(message) {
  const from = message.indexOf('{');
  const to = message.lastIndexOf('}');
  if (from < 0 || to < from) return null;
  try {
    const body = JSON.parse(message.slice(from, to + 1));
    if (body && typeof body.error === 'string' && body.error.trim() !== '') return body.error;
  } catch {
    // not JSON after all: the message is shown as it is
  }
  return null;
}
