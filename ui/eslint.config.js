// The page's own rules: TypeScript, the React hooks rules, accessibility, and which folder may
// import which. Any finding fails `npm run lint` (and the `lint_page` test).
import js from "@eslint/js";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import jsxA11y from "eslint-plugin-jsx-a11y";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// Folders of src/, bottom first. Each zone lists what a folder may not reach.
const PAGE = ["native", "session", "widgets", "llm", "frame", "panels", "screens", "banners"];
// The top-level modules bring the folders together (App.tsx, and the chunks of views it loads later).
const TOP = ["App.tsx", "main.tsx", "chunks.ts", "mainViews.ts", "firstRunViews.ts"].map((f) => `./src/${f}`);
const outside = (...allowed) => [...PAGE.filter((f) => !allowed.includes(f)).map((f) => `./src/${f}`), ...TOP];
const ZONES = [
  // The bridge to the native side and the widgets know nothing of the page.
  { target: "./src/native", from: outside("native") },
  { target: "./src/widgets", from: outside("widgets") },
  { target: "./src/session", from: outside("session", "native") },
  { target: "./src/llm", from: outside("llm", "native", "widgets") },
  // The views: panels and screens never import each other; none of them reaches the frame.
  { target: "./src/panels", from: outside("panels", "native", "session", "widgets", "llm") },
  { target: "./src/screens", from: outside("screens", "native", "session", "widgets", "llm") },
  { target: "./src/banners", from: outside("banners", "native", "session", "widgets") },
  { target: "./src/frame", from: outside("frame", "native", "session", "widgets") },
];

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  reactHooks.configs.flat["recommended-latest"],
  jsxA11y.flatConfigs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: { globals: { ...globals.browser } },
    plugins: { "import-x": importX },
    settings: {
      // The cycle check reads each imported module too, so it needs the TypeScript parser for them.
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/extensions": [".ts", ".tsx", ".js", ".mjs"],
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".mjs"] })],
    },
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
      "import-x/no-restricted-paths": ["error", { zones: ZONES }],
    },
  },
  {
    // Native commands are called through src/native/commands.ts alone, and events heard through
    // useBridgeEvent, so no view names a command or an event by a string of its own.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/native/commands.ts", "src/native/updater.ts", "src/native/useBridgeEvent.ts", "src/**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              group: ["./bridge", "./native/bridge", "../native/bridge"],
              importNames: ["invoke", "subscribe"],
              message: "Call native commands through native/commands.ts and hear events through useBridgeEvent.",
            },
          ],
        },
      ],
    },
  },
  {
    files: ["*.{js,mjs,ts}", "scripts/**"],
    languageOptions: { globals: { ...globals.node } },
  },
);
