import { create } from 'zustand';
import { persist } from 'zustand/middleware';

// Settings the page keeps between launches. Secrets never go here: keys and the
// session token live in the system keychain behind the back end.
export const useSettings = create(
  persist(
    (set) => ({
      clipboardMonitor: true,
      provider: 'openai',
      setClipboardMonitor: (clipboardMonitor) => set({ clipboardMonitor }),
      setProvider: (provider) => set({ provider }),
    }),
    { name: 'corvala-settings' },
  ),
);

export const MODEL_KEY = 'corvala.selectedModel.v1';

export function storedModel() {
  try {
    return localStorage.getItem(MODEL_KEY);
  } catch {
    return null;
  }
}

export function storeModel(name) {
  try {
    localStorage.setItem(MODEL_KEY, name);
  } catch {
    // Storage may be unavailable; the choice then lasts for this window only.
  }
}

// The stored choice when still installed, else the default model, else the first one.
export function pickModel(models, stored) {
  const names = models.map((m) => m.name);
  if (stored && names.includes(stored)) return stored;
  if (names.includes('gemma2:latest')) return 'gemma2:latest';
  return names[0] ?? '';
}
