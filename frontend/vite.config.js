import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Relative asset paths: the shell serves dist/ from its own scheme, not from a web root.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    // The shell's strict content policy forbids inline scripts, so the module preload
    // polyfill (an inline script) is left out.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
});
