import { defineConfig } from "vitest/config";

// The program embeds dist/ as it is: exactly index.html, one script module and one stylesheet,
// referred to by absolute paths under /assets/.
export default defineConfig({
  base: "/",
  publicDir: false,
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // The embedded web view is a current WebKit; no legacy output.
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "build.test.ts"],
    setupFiles: ["src/test-setup.ts"],
    restoreMocks: true,
    // A bound for a test that hangs, not a speed goal: a busy machine may take many seconds.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
