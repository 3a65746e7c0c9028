/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// React gets a chunk of its own, so a rebuilt page keeps its name. The UI kit does not: split
// by use, the first page loads only the parts the frame and the dashboard draw. Those parts go
// into one file, not dozens: over HTTP/1.1 each file waits for one of six connections.
const vendorGroups = [
  { name: 'vendor-react', test: /node_modules[\\/](react|react-dom|react-router|scheduler)[\\/]/, priority: 2 },
  { name: 'initial', tags: ['$initial' as const], priority: 1 },
];

export default defineConfig({
  plugins: [react(), tailwindcss()],
  server: { host: '127.0.0.1', port: 1421, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Everything ships inside the executable: no source maps, no external fonts or scripts.
    sourcemap: false,
    // The UI kit's chunk is large by nature and is read from memory, not a network.
    chunkSizeWarningLimit: 2048,
    rolldownOptions: {
      output: { codeSplitting: { groups: vendorGroups } },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // The frame mounts most of the UI kit at once; in jsdom on a small or busy machine a test that
    // takes 15 s alone can take ten times that. The limits only catch a test that hangs, so no
    // test or suite sets a shorter one.
    testTimeout: 600000,
    hookTimeout: 600000,
  },
});
