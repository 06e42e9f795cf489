// Front-end tests that drive the real native commands (through marlune-invoke,
// named by MARLUNE_INVOKE); run by CTest after the native build.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["tests/native/**/*.test.ts"],
    testTimeout: 60000,
  },
});
