// `npm run bench:localdb` (run by `make bench`): the local database
// benchmark on the real SQL bridge (MARLUNE_INVOKE names marlune-invoke).
// It prints times; it checks no speed.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["bench/localdb-bridge.bench.ts"],
    environment: "node",
    testTimeout: 600_000,
  },
});
