import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { configDefaults, defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const unitTests = "src/**/*.test.{ts,tsx}";
// The real-bridge file needs the helper binary that MARLUNE_INVOKE names;
// CTest runs it as web_db_real_bridge. Without the binary it is left out
// rather than skipped, so a plain run skips nothing.
const excluded = [...configDefaults.exclude, ...(process.env.MARLUNE_INVOKE ? [] : ["src/catalogue/realBridge.test.ts"])];

// Test files that replace modules (vi.mock) run each in a fresh module graph;
// all others share one per worker, which spares a page environment and the
// imports per file (most of the suite's time on a small machine). A mock
// cannot replace a module that an earlier file in the same worker loaded.
const src = fileURLToPath(new URL("src/", import.meta.url));
const mockingFiles = (readdirSync(src, { recursive: true }) as string[])
  .map((file) => file.replaceAll("\\", "/"))
  .filter((file) => /\.test\.tsx?$/.test(file) && /\bvi\.(do)?[mM]ock\(/.test(readFileSync(src + file, "utf8")))
  .map((file) => `src/${file}`);

const common: { environment: "jsdom"; globals: boolean; setupFiles: string[]; testTimeout: number } = {
  environment: "jsdom",
  globals: true,
  setupFiles: ["src/test/setup.ts"],
  // A safety net only: tests wait for conditions, and a loaded 2-core
  // machine renders dialogs slowly.
  testTimeout: 30_000,
};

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
    projects: [
      {
        plugins: [react(), tailwindcss()],
        test: { ...common, name: "isolated", include: mockingFiles, exclude: excluded, isolate: true },
      },
      {
        plugins: [react(), tailwindcss()],
        test: { ...common, name: "shared", include: [unitTests], exclude: [...excluded, ...mockingFiles], isolate: false },
      },
    ],
  },
});
