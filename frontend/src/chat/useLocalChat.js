import { useCallback, useRef, useState } from 'react';
import { errorText, invoke, listen, newRequestId } from '../bridge.js';

// One local chat: each message gets its own request id and its own three
// stream events, subscribed before the stream is started because events may
// arrive before the command's answer does.
export function useLocalChat() {
  const [messages, setMessages] = useState([]);
  const [warning, setWarning] = useState(null);
  const [activeId, setActiveId] = useState(null);
  const [stopError, setStopError] = useState(null);
  const active = useRef(null);

  const update = useCallback((id, patch) => {
    setMessages((ms) => ms.map((m) => (m.id === id ? { ...m, ...patch } : m)));
  }, []);

  const send = useCallback(
    async (model, prompt) => {
      if (active.current) return;
      const id = newRequestId();
      active.current = id;
      setActiveId(id);
      setStopError(null);

      try {
        const w = await invoke('check_memory_warning');
        setWarning(w?.is_low ? w.message : null);
      } catch {
        setWarning(null); // the warning is advice only; the message goes out anyway
      }

      setMessages((ms) => [
        ...ms,
        { id: `${id}-prompt`, role: 'user', text: prompt },
        { id, role: 'assistant', text: '', status: 'streaming' },
      ]);

      const unlisteners = [];
      let ended = false;
      const pending = new Map();
      let next = 0;
      let text = '';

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
        if (!end({ status: 'error', error: message })) return;
        try {
          const oom = await invoke('detect_oom_error', { errorMessage: message });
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
            text += pending.get(next);
            pending.delete(next);
            next += 1;
          }
          update(id, { text });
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
    [update],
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

  return { messages, warning, streaming: activeId !== null, stopError, send, stop };
}
