// `npm run bench:counter`: the counter with a 20,000-product catalogue.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["bench/counter.bench.tsx"],
    environment: "jsdom",
    setupFiles: ["src/test/setup.ts"],
    testTimeout: 600_000,
  },
});
