import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The bundle is compiled into the desktop program and served from its own
// URI scheme, so every asset URL is relative and the file names are fixed.
// The page is served from a custom scheme; module scripts of the same origin
// need no CORS attribute there.
const dropCrossorigin = {
  name: 'tovalin-drop-crossorigin',
  transformIndexHtml: (html: string) => html.replace(/ crossorigin(?=[\s>])/g, ''),
};

export default defineConfig({
  base: './',
  plugins: [react(), dropCrossorigin],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 8192,
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    testTimeout: 30000,
  },
});
