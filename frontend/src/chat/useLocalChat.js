import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke, listen, newRequestId } from '../bridge.js';
import { useLocalServer } from '../localServer.js';
import { serverErrorText } from './serverError.js';
import { transcriptPrompt } from './transcript.js';

// How the stream task reports a cancellation, before connecting, between attempts or while streaming.
const CANCELLED = /Stream cancelled/;

const KINDS = ['chunk', 'done', 'error'];

// A request id with its three stream events already subscribed, made ahead
// of the next message: Send then starts the stream at once instead of first
// waiting for three subscriptions. `route` takes the message's handlers.
function subscribeAhead() {
  const id = newRequestId();
  const route = {};
  const subscribed = Promise.allSettled(
    KINDS.map((kind) => listen(`ollama:stream:${id}:${kind}`, (p) => route[kind]?.(p))),
  );
  return { id, route, subscribed };
}

function unsubscribe(ahead) {
  ahead.subscribed.then((all) => {
    for (const s of all) if (s.status === 'fulfilled') Promise.resolve(s.value()).catch(() => {});
  });
}

// One local chat: each message gets its own request id and its own three
// stream events, subscribed before the stream is started because events may
// arrive before the command's answer does. With `conversation` the earlier
// turns go out with each new prompt; without it each prompt stands alone.
export function useLocalChat({ conversation = true } = {}) {
  const [messages, setMessagesState] = useState([]);
  const [warning, setWarning] = useState(null);
  const [activeId, setActiveId] = useState(null);
  const [stopError, setStopError] = useState(null);
  const active = useRef(null);
  // The latest send: an answer about an earlier one is not shown.
  const latest = useRef(null);
  // The latest list, for building the next prompt outside a render.
  const current = useRef([]);
  // The stream the person asked to stop: its cancellation is no failure.
  const stopped = useRef(null);
  // The next message's subscriptions.
  const ahead = useRef(null);
  useEffect(() => {
    ahead.current = subscribeAhead();
    return () => {
      if (ahead.current) unsubscribe(ahead.current);
      ahead.current = null;
    };
  }, []);

  const setMessages = useCallback((change) => {
    current.current = change(current.current);
    setMessagesState(current.current);
  }, []);

  const update = useCallback(
    (id, patch) => setMessages((ms) => ms.map((m) => (m.id === id ? { ...m, ...patch } : m))),
    [setMessages],
  );

  // The request goes out first and the page is drawn after it: the three
  // events are subscribed together (the stream's events may arrive before the
  // command's answer does), the stream is started, and only then do the new
  // messages join the list.
  const send = useCallback(
    async (model, text, onShown) => {
      // Nothing goes out without a model: the back end would only answer a 404.
      if (active.current || !model) return;
      const prepared = ahead.current ?? subscribeAhead();
      ahead.current = null;
      const { id } = prepared;
      active.current = id;
      latest.current = id;
      const earlier = conversation ? current.current : [];
      const prompt = transcriptPrompt(earlier, text);

      let shown = false;
      const show = () => {
        if (shown) return;
        shown = true;
        onShown?.();
        setActiveId(id);
        setStopError(null);
        setMessages((ms) => [
          ...(conversation ? ms : []),
          { id: `${id}-prompt`, role: 'user', text },
          { id, role: 'assistant', text: '', status: 'streaming' },
        ]);
      };

      const unlisteners = [];
      let ended = false;
      const pending = new Map();
      let next = 0;
      let reply = '';
      // The reply is drawn at most once a frame, however many pieces came,
      // and each frame's text joins the page as a text of its own after the
      // ones drawn already: the engine lays out what was added, not the
      // whole reply again.
      let frame = null;
      let fresh = '';
      const parts = [];
      const drawn = () => {
        if (fresh) parts.push(fresh);
        fresh = '';
        return { text: reply, parts: parts.slice() };
      };

      const end = (patch) => {
        if (ended) return false;
        ended = true;
        if (frame !== null) cancelAnimationFrame(frame);
        show();
        for (const u of unlisteners) Promise.resolve(u()).catch(() => {});
        active.current = null;
        ahead.current ??= subscribeAhead();
        setActiveId(null);
        update(id, { ...drawn(), ...patch });
        return true;
      };
      const fail = async (message) => {
        // The back end's own words for a stop stay behind "details".
        if (stopped.current === id && CANCELLED.test(message)) {
          end({ status: 'stopped', details: message });
          return;
        }
        const own = serverErrorText(message);
        if (!end({ status: 'error', error: own ?? message, details: own ? message : null })) return;
        // A failed stream may mean the server went away (or came back): look again.
        useLocalServer.getState().failed(message);
        try {
          const oom = await invoke('detect_oom_error', { errorMessage: own ?? message });
          if (oom?.is_oom) update(id, { advice: oom.suggestions });
        } catch {
          // without advice the error text still stands
        }
      };

      const handlers = {
        chunk: (p) => {
          if (ended) return;
          // Append in sequence order, holding back any piece that arrives early.
          if (p.sequence === next) {
            reply += p.content;
            fresh += p.content;
            next += 1;
          } else {
            pending.set(p.sequence, p.content);
          }
          while (pending.has(next)) {
            reply += pending.get(next);
            fresh += pending.get(next);
            pending.delete(next);
            next += 1;
          }
          frame ??= requestAnimationFrame(() => {
            frame = null;
            if (!ended) update(id, drawn());
          });
        },
        done: (p) => end({ status: 'done', totals: p }),
        error: (p) => fail(p.message),
      };
      Object.assign(prepared.route, handlers);
      const subscribed = await prepared.subscribed;
      for (const s of subscribed) if (s.status === 'fulfilled') unlisteners.push(s.value);
      const refused = subscribed.find((s) => s.status === 'rejected');
      if (refused) {
        fail(errorText(refused.reason));
        return;
      }
      const started = invoke('ollama_generate_stream', { model, prompt, requestId: id });
      // Advice only, asked once the message is on its way.
      invoke('check_memory_warning').then(
        (w) => latest.current === id && setWarning(w?.is_low ? w.message : null),
        () => latest.current === id && setWarning(null),
      );
      show();
      // A server that went away while idle is seen at once, beside the waiting reply.
      useLocalServer.getState().refresh();
      try {
        await started;
      } catch (e) {
        fail(errorText(e));
      }
    },
    [conversation, setMessages, update],
  );

  // The stream itself reports the cancellation with its error event.
  const stop = useCallback(async () => {
    const id = active.current;
    if (!id) return;
    stopped.current = id;
    try {
      await invoke('ollama_cancel_stream', { requestId: id });
    } catch (e) {
      setStopError(errorText(e));
    }
  }, []);

  // A new conversation; a reply still streaming is left to finish first.
  const reset = useCallback(() => {
    if (active.current) return;
    latest.current = null;
    setMessages(() => []);
    setWarning(null);
    setStopError(null);
  }, [setMessages]);

  return { messages, warning, streaming: activeId !== null, stopError, send, stop, reset };
}
