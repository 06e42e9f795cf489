import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { logError as printingLogError, logWarn as printingLogWarn } from "./platform";

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
});
afterEach(() => native.uninstall());

describe("log lines", () => {
  it("name the code that logged through the printing wrapper, not the wrapper", async () => {
    function detectPrinter() {
      printingLogWarn("two");
      printingLogError("three");
    }
    detectPrinter();
    await vi.waitFor(() =>
      expect(native.logs.map((l) => [l.level, l.message])).toEqual([
        [4, "two"],
        [5, "three"],
      ]),
    );
    for (const line of native.logs) expect(line.location).toMatch(/^detectPrinter@.*platform\.test\.ts:\d+:\d+$/);
  });
});
