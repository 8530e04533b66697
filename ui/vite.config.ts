import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The native side embeds every file of dist/: index.html, the entry script and
// the chunks it imports (src/chunks.ts), one style sheet and the two logos
// from public/. Everything else must end up inside a script or the style sheet.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  clearScreen: false,
  // The development server a development build's window loads (http://127.0.0.1:1420/).
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    // Inline every imported asset so no stray files appear next to the bundle.
    assetsInlineLimit: () => true,
    // The chunks come from the program's memory, and WebKit preloads modules natively: Vite's
    // module-preload polyfill and its preload helper for dynamic imports would only add code.
    modulePreload: false,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // A limit here only catches a hang: a loaded machine (a parallel build, CI) makes jsdom's
    // renders take seconds, and the 5 s default then failed tests that were not stuck.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
