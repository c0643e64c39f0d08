import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The interface's message table is generated from the repository's one
// catalogue, i18n/messages.json, whenever Vite or Vitest starts, and again
// when the data file changes under the development server.
const messagesSource = fileURLToPath(new URL('../i18n/messages.json', import.meta.url));
const generateMessages = () =>
  execFileSync(
    'python3',
    [
      fileURLToPath(new URL('../i18n/generate.py', import.meta.url)),
      'ts',
      fileURLToPath(new URL('./src/i18n/messages.generated.ts', import.meta.url)),
      messagesSource,
    ],
    { stdio: 'inherit' },
  );
const messages: Plugin = {
  name: 'tovalin-messages',
  config: () => {
    generateMessages();
  },
  configureServer(server) {
    server.watcher.add(messagesSource);
    server.watcher.on('change', (file) => {
      if (file === messagesSource) generateMessages();
    });
  },
};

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
  plugins: [messages, react(), dropCrossorigin],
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
