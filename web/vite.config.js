import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The built files are embedded into the program and served from its own
// scheme, so every reference must be relative ("./assets/...").
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // The embedded table keeps every file whole; nothing is inlined as a
    // data address behind the table's back.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    // CI machines may have two cores and run the native suite beside this
    // one; a loaded machine must not turn a slow render into a failure.
    testTimeout: 30000,
    // Each test file still gets a fresh global context (a VM context of its
    // own), but a worker loads jsdom and the dependencies once, not once a
    // file: setting up jsdom was most of the run's processor time.
    pool: 'vmThreads',
    include: ['src/**/*.test.{js,jsx}', 'tests/**/*.test.{js,jsx}'],
  },
});
