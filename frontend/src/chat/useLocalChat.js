import { useCallback, useRef, useState } from 'react';
import { errorText, invoke, listen, newRequestId } from '../bridge.js';
import { useLocalServer } from '../localServer.js';
import { serverErrorText } from './serverError.js';
import { transcriptPrompt } from './transcript.js';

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
  // The latest list, for building the next prompt outside a render.
  const current = useRef([]);

  const setMessages = useCallback((change) => {
    current.current = change(current.current);
    setMessagesState(current.current);
  }, []);

  const update = useCallback(
    (id, patch) => setMessages((ms) => ms.map((m) => (m.id === id ? { ...m, ...patch } : m))),
    [setMessages],
  );

  const send = useCallback(
    async (model, text) => {
      // Nothing goes out without a model: the back end would only answer a 404.
      if (active.current || !model) return;
      const id = newRequestId();
      active.current = id;
      setActiveId(id);
      setStopError(null);
      const earlier = conversation ? current.current : [];
      const prompt = transcriptPrompt(earlier, text);

      try {
        const w = await invoke('check_memory_warning');
        setWarning(w?.is_low ? w.message : null);
      } catch {
        setWarning(null); // the warning is advice only; the message goes out anyway
      }

      setMessages((ms) => [
        ...(conversation ? ms : []),
        { id: `${id}-prompt`, role: 'user', text },
        { id, role: 'assistant', text: '', status: 'streaming' },
      ]);

      const unlisteners = [];
      let ended = false;
      const pending = new Map();
      let next = 0;
      let reply = '';

      const end = (patch) => {
        if (ended) return false;
        ended = true;
        for (const u of unlisteners) Promise.resolve(u()).catch(() => {});
        active.current = null;
        setActiveId(null);
        update(id, patch);
        return true;
      };
      const fail = async (message) => {
        const own = serverErrorText(message);
        if (!end({ status: 'error', error: own ?? message, details: own ? message : null })) return;
        // A failed stream may mean the server went away (or came back): look again.
        useLocalServer.getState().refresh();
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
          pending.set(p.sequence, p.content);
          while (pending.has(next)) {
            reply += pending.get(next);
            pending.delete(next);
            next += 1;
          }
          update(id, { text: reply });
        },
        done: (p) => end({ status: 'done', totals: p }),
        error: (p) => fail(p.message),
      };
      try {
        for (const kind of ['chunk', 'done', 'error']) {
          unlisteners.push(await listen(`ollama:stream:${id}:${kind}`, handlers[kind]));
        }
      } catch (e) {
        fail(errorText(e));
        return;
      }
      try {
        await invoke('ollama_generate_stream', { model, prompt, requestId: id });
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
    try {
      await invoke('ollama_cancel_stream', { requestId: id });
    } catch (e) {
      setStopError(errorText(e));
    }
  }, []);

  // A new conversation; a reply still streaming is left to finish first.
  const reset = useCallback(() => {
    if (active.current) return;
    setMessages(() => []);
    setWarning(null);
    setStopError(null);
  }, [setMessages]);

  return { messages, warning, streaming: activeId !== null, stopError, send, stop, reset };
}
