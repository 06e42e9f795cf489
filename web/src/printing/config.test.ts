import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  CONFIG_KEY,
  defaultPrinterConfig,
  initPrinterConfig,
  loadEffectivePrinterConfig,
  markPrinterPrompted,
  normalizeTransport,
  PROMPTED_KEY,
  resetPrinterConfig,
  resolvePrinterKind,
  savePrinterConfig,
  shouldPromptPrinterSetup,
  storedOrDefaultPrinterConfig,
  validatePrinterConfig,
  type PrinterConfig,
} from "./config";
import { setPrintingPlatform } from "./platform";

const warnings: string[] = [];
beforeEach(() => {
  localStorage.clear();
  resetPrinterConfig();
  warnings.length = 0;
  setPrintingPlatform({ logWarn: (m) => void warnings.push(m), logError: () => undefined });
});
afterEach(() => setPrintingPlatform(null));

const base = { ...defaultPrinterConfig };

describe("resolvePrinterKind", () => {
  it.each([
    [{ model: "FP-700 MX" }, "datecs"],
    [{ model: " fp-700x ", vendor: "acme" }, "datecs"],
    [{ model: "dp-25" }, "datecs-isl"],
    [{ model: "DP-25+", vendor: "tremol" }, "datecs-isl"],
    [{ vendor: "Epson" }, "escpos"],
    [{ vendor: " DATECS " }, "datecs"],
    [{ vendor: "tremol" }, "tremol"],
    [{ vendor: "acme", model: "X-1" }, "unsupported"],
    [{}, "escpos"],
    [{ vendor: "acme", protocol: "tremol-zfp" }, "tremol"],
    [{ model: "DP-25", protocol: "datecs-fp" }, "datecs"],
    [{ vendor: "acme", protocol: "something" }, "unsupported"],
    [{ transport: "system", protocol: "datecs-fp", vendor: "acme" }, "escpos"],
    [{ transport: "usb", model: "DP-25" }, "escpos"],
    [{ transport: "windows", vendor: "datecs" }, "escpos"],
  ] as const)("%j is %s", (fields, kind) => {
    expect(resolvePrinterKind({ transport: "tcp", ...fields })).toBe(kind);
  });

  it("reads unknown transports as tcp and windows as system", () => {
    expect(["tcp", "serial", "system", "usb", "windows", "TCP", " serial", undefined, 5].map(normalizeTransport)).toEqual(
      ["tcp", "serial", "system", "usb", "system", "tcp", "tcp", "tcp", "tcp"],
    );
  });
});

describe("validatePrinterConfig", () => {
  it.each<[string, Partial<PrinterConfig>, Partial<PrinterConfig> | undefined]>([
    ["tcp", { host: "10.0.0.5", port: 9100, vendor: "epson", device: "/dev/x", baud: 9600 }, { transport: "tcp", host: "10.0.0.5", port: 9100, vendor: "epson" }],
    ["tcp without host", { port: 9100 }, undefined],
    ["tcp with the port as text", { host: "h", port: "9100" as unknown as number }, undefined],
    ["tcp with an infinite port", { host: "h", port: Infinity }, undefined],
    ["serial", { transport: "serial", device: "/dev/ttyS0", baud: 115200, parity: "even", host: "h" }, { transport: "serial", device: "/dev/ttyS0", baud: 115200, parity: "even" }],
    ["serial without baud", { transport: "serial", device: "/dev/ttyS0" }, undefined],
    ["system", { transport: "system", device: "XP-80", protocol: "tremol-zfp", parity: "odd" }, { transport: "system", device: "XP-80", protocol: "escpos" }],
    ["windows", { transport: "windows", device: "XP-80" }, { transport: "system", device: "XP-80", protocol: "escpos" }],
    ["usb without device", { transport: "usb", device: "" }, undefined],
  ])("%s", (_, fields, expected) => {
    const got = validatePrinterConfig({ ...base, ...fields });
    if (expected === undefined) {
      expect(got).toBeUndefined();
    } else {
      expect(got).toEqual({ operator: 1, password: "9273", till: 1, taxCode: "1", department: 0, ...expected });
    }
  });

  it("fills the fiscal defaults and carries the receipt fields", () => {
    const got = validatePrinterConfig({
      transport: "tcp",
      host: "h",
      port: 1,
      password: "",
      taxCode: "",
      operator: undefined,
      vatGroups: { "1800": "A" },
      creditPayment: "N",
      codePage: "cp852",
      lineWidth: 32,
    } as Partial<PrinterConfig>);
    expect(got).toEqual({
      transport: "tcp",
      host: "h",
      port: 1,
      operator: 1,
      password: "9273",
      till: 1,
      taxCode: "1",
      department: 0,
      vatGroups: { "1800": "A" },
      creditPayment: "N",
      codePage: "cp852",
      lineWidth: 32,
    });
  });
});

describe("stored configuration", () => {
  it("has no effective configuration at first start and asks for one once", () => {
    expect(storedOrDefaultPrinterConfig()).toEqual({ transport: "tcp", operator: 1, password: "9273", till: 1, taxCode: "1", department: 0 });
    expect(loadEffectivePrinterConfig()).toBeUndefined();
    expect(shouldPromptPrinterSetup()).toBe(true);
    markPrinterPrompted();
    expect(localStorage.getItem(PROMPTED_KEY)).toBe("1");
    expect(shouldPromptPrinterSetup()).toBe(false);
  });

  it("does not ask when a configuration is stored, even an incomplete one", () => {
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ transport: "tcp" }));
    expect(shouldPromptPrinterSetup()).toBe(false);
  });

  it("caches the effective configuration until it is saved or reset", async () => {
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ transport: "windows", device: "XP-80" }));
    await initPrinterConfig();
    expect(loadEffectivePrinterConfig()).toMatchObject({ transport: "system", device: "XP-80", protocol: "escpos" });
    // A change behind the cache's back is not seen...
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ host: "h", port: 9100 }));
    expect(loadEffectivePrinterConfig()?.transport).toBe("system");
    // ...a save is.
    savePrinterConfig({ ...base, host: "printer.local", port: 9100 });
    expect(JSON.parse(localStorage.getItem(CONFIG_KEY)!)).toMatchObject({ host: "printer.local", port: 9100 });
    expect(loadEffectivePrinterConfig()).toMatchObject({ transport: "tcp", host: "printer.local" });
    resetPrinterConfig();
    expect(localStorage.getItem(CONFIG_KEY)).toBeNull();
    expect(loadEffectivePrinterConfig()).toBeUndefined();
  });

  it("takes bad stored text as nothing stored, and a port kept as text as no configuration", () => {
    localStorage.setItem(CONFIG_KEY, "{bad json");
    expect(storedOrDefaultPrinterConfig()).toEqual(base);
    expect(loadEffectivePrinterConfig()).toBeUndefined();
    resetPrinterConfig();
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ host: "h", port: "9100" }));
    expect(loadEffectivePrinterConfig()).toBeUndefined();
  });

  it("warns when the configuration cannot be stored and still empties the cache", () => {
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ host: "a", port: 1 }));
    expect(loadEffectivePrinterConfig()?.host).toBe("a");
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new Error("quota");
    };
    try {
      savePrinterConfig({ ...base, host: "b", port: 2 });
    } finally {
      Storage.prototype.setItem = original;
    }
    expect(warnings).toEqual(["Failed to persist fiscal config"]);
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ host: "c", port: 3 }));
    expect(loadEffectivePrinterConfig()?.host).toBe("c");
  });
});
