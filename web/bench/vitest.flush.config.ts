// `npm run bench:flush`: the offline queue's flush against the development cloud.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["bench/flush.bench.ts"],
    environment: "jsdom",
    testTimeout: 600_000,
  },
});
