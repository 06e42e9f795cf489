import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "./native/testing";
import { formatLogText, installWindowErrorLogging, logError, logInfo, logWarn, parseStack } from "./log";

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
});
afterEach(() => native.uninstall());

describe("formatLogText", () => {
  it.each<[string, unknown, string]>([
    ["no details", undefined, "App started"],
    ["an object", { origin: "marlune://app", backend: "main" }, 'App started | {"origin":"marlune://app","backend":"main"}'],
    ["a text", "x", 'App started | "x"'],
    ["null", null, "App started | null"],
    ["a BigInt and an Error", { n: 2n ** 64n, error: new Error("boom") }, 'App started | {"n":"18446744073709551616","error":"boom"}'],
    [
      "secrets at any depth",
      { username: "a@b.c", password: "p", nested: { idToken: "t", key: "k", variables: { x: 1 } } },
      'App started | {"username":"a@b.c","password":"[redacted]","nested":{"idToken":"[redacted]","key":"[redacted]","variables":"[redacted]"}}',
    ],
  ])("%s", (_name, details, text) => expect(formatLogText("App started", details)).toBe(text));

  it("survives a circular value", () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(formatLogText("m", loop)).toBe('m | "[object Object]"');
  });
});

describe("parseStack", () => {
  it.each<[string, string, unknown[]]>([
    [
      "V8",
      "Error: x\n    at saveSale (marlune://app/assets/index-a1.js:10:20)\n    at async Object.run (marlune://app/assets/index-a1.js:3:4)\n    at marlune://app/assets/index-a1.js:7:8\n    at new Promise (<anonymous>)",
      [
        { fn: "saveSale", file: "marlune://app/assets/index-a1.js", line: 10, column: 20 },
        { fn: "Object.run", file: "marlune://app/assets/index-a1.js", line: 3, column: 4 },
        { fn: "", file: "marlune://app/assets/index-a1.js", line: 7, column: 8 },
        null,
      ],
    ],
    [
      "WebKit",
      "saveSale@marlune://app/assets/index-a1.js:10:20\n@marlune://app/assets/index-a1.js:7:8\nforEach@[native code]\nglobal code@marlune://app/assets/index-a1.js:1:2",
      [
        { fn: "saveSale", file: "marlune://app/assets/index-a1.js", line: 10, column: 20 },
        { fn: "", file: "marlune://app/assets/index-a1.js", line: 7, column: 8 },
        null,
        { fn: "global code", file: "marlune://app/assets/index-a1.js", line: 1, column: 2 },
      ],
    ],
    ["no stack", "", []],
  ])("%s", (_name, stack, frames) => expect(parseStack(stack)).toEqual(frames));
});

describe("log lines", () => {
  it("carry level, text and the caller's location", async () => {
    function placeOrder() {
      return Promise.all([logInfo("one"), logWarn("two", { n: 1 }), logError("three")]);
    }
    await placeOrder();
    expect(native.logs.map((l) => [l.level, l.message])).toEqual([
      [3, "one"],
      [4, 'two | {"n":1}'],
      [5, "three"],
    ]);
    for (const line of native.logs) expect(line.location).toMatch(/^placeOrder@.*log\.test\.ts:\d+:\d+$/);
  });

  it("never fail when the line cannot be written", async () => {
    native.uninstall();
    await expect(logError("lost")).resolves.toBeUndefined();
  });
});

describe("window error logging", () => {
  it("logs uncaught errors, unhandled rejections and policy violations", async () => {
    const remove = installWindowErrorLogging();
    window.dispatchEvent(new ErrorEvent("error", { message: "boom", filename: "marlune://app/a.js", lineno: 9 }));
    const rejection = new Event("unhandledrejection") as PromiseRejectionEvent;
    Object.defineProperty(rejection, "reason", { value: new Error("nope") });
    window.dispatchEvent(rejection);
    const violation = new Event("securitypolicyviolation") as SecurityPolicyViolationEvent;
    for (const [k, v] of Object.entries({ effectiveDirective: "connect-src", blockedURI: "https://evil.test/", sourceFile: "marlune://app/a.js", lineNumber: 3 }))
      Object.defineProperty(violation, k, { value: v });
    document.dispatchEvent(violation);
    remove();
    window.dispatchEvent(new ErrorEvent("error", { message: "after removal" }));
    await new Promise((r) => setTimeout(r, 0));
    expect(native.logs.map((l) => [l.level, l.message])).toEqual([
      [5, 'Uncaught error | {"message":"boom","source":"marlune://app/a.js","line":9}'],
      [5, 'Unhandled promise rejection | {"reason":"nope"}'],
      [5, 'Blocked by the content security policy | {"directive":"connect-src","blocked":"https://evil.test/","source":"marlune://app/a.js","line":3}'],
    ]);
  });
});
