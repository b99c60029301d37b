import { useEffect } from 'react';
import { create } from 'zustand';
import { errorText, invoke } from './bridge.js';
import { MODEL_KEY, pickModel, storeModel, storedModel } from './store.js';

// How often the status is read again while the window is visible, so a server
// started or stopped outside the program shows up without a click.
export const POLL_MS = 3000;

// What a command of the local server answers when nothing listens on its port.
export function saysNotRunning(text) {
  return /Ollama service not running|connection refused/i.test(String(text));
}

const STOPPED = { running: false, version: null, models: [] };

// The local model server as this window last saw it. Each window has its own
// copy and reads it again whenever it could have changed: when the window is
// shown or gains focus, when a command of the server fails, and every few
// seconds while the window is visible.
export const useLocalServer = create((set, get) => {
  let asked = 0; // only the latest answer counts when reads overlap

  const applyModels = (models) => set({ models, modelsError: null, model: pickModel(models, storedModel()) });

  return {
    status: null, // { running, version, models } once known
    error: null,
    starting: false,
    startError: null,
    models: [],
    modelsError: null,
    model: '',

    refresh: async () => {
      const mine = ++asked;
      try {
        const s = await invoke('ollama_detect');
        if (mine !== asked) return;
        // The same answer again (the regular read) changes nothing on the page.
        const { status, error } = get();
        if (error === null && status !== null && JSON.stringify(status) === JSON.stringify(s)) return;
        if (s.running) {
          set({ status: s, error: null, startError: null });
          applyModels(s.models ?? []);
        } else set({ status: s, error: null, models: [], modelsError: null, model: '' });
      } catch (e) {
        if (mine !== asked) return;
        set({ status: null, error: errorText(e), models: [], model: '' });
      }
    },

    // A command of the server failed. One that found nobody listening is
    // believed at once, so the status never stays green beside that error,
    // and the status is read again either way.
    failed: (text) => {
      if (saysNotRunning(text)) set({ status: STOPPED, error: null, models: [], modelsError: null, model: '' });
      return get().refresh();
    },

    loadModels: async () => {
      try {
        applyModels(await invoke('ollama_list_models'));
      } catch (e) {
        const text = errorText(e);
        set({ models: [], modelsError: text, model: '' });
        await get().failed(text);
      }
    },

    start: async () => {
      if (get().starting) return;
      set({ starting: true, startError: null });
      try {
        await invoke('ollama_start_service');
      } catch (e) {
        set({ startError: errorText(e) });
      }
      await get().refresh();
      set({ starting: false });
    },

    // The choice is stored, so the other window picks the same model when it is shown.
    choose: (name) => {
      storeModel(name);
      set({ model: name });
    },

    // The stored choice changed (in the other window): follow it when installed here.
    followStoredChoice: () => {
      const { models } = get();
      if (models.length > 0) set({ model: pickModel(models, storedModel()) });
    },
  };
});

// Keeps this window's copy current for as long as the component is shown.
export function useLocalServerWatch() {
  useEffect(() => {
    const { refresh, followStoredChoice } = useLocalServer.getState();
    refresh();
    const onVisible = () => {
      if (document.visibilityState === 'visible') refresh();
    };
    const onStorage = (e) => {
      if (e.key === null || e.key === MODEL_KEY) followStoredChoice();
    };
    window.addEventListener('focus', refresh);
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener('focus', refresh);
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('storage', onStorage);
    };
  }, []);

  // A hidden window is read again when it is shown.
  useEffect(() => {
    const timer = setInterval(() => {
      if (document.visibilityState === 'visible') useLocalServer.getState().refresh();
    }, POLL_MS);
    return () => clearInterval(timer);
  }, []);
}
