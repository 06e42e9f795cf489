import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  envPrefix: "VITE_MARLUNE_",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every script is a file of the site: the shell's policy allows no inline script.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // A safety net only: tests wait for conditions, and a loaded 2-core
    // machine renders dialogs slowly.
    testTimeout: 30_000,
  },
});
