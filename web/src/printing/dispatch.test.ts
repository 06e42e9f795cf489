import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { CONFIG_KEY, defaultPrinterConfig, resetPrinterConfig, type PrinterConfig, type PrinterKind } from "./config";
import { autoDetectPrinter, listSerialPorts, runPrinterDiagnostics, testPrinterConnection } from "./devices";
import { PrintDispatcher, printReasonKey, printTestReceipt, toFiscalPrinterReceipt } from "./dispatch";
import { setPrintingPlatform } from "./platform";
import type { PrintableReceipt, PrintableSaleLine, ReceiptFiscalInfo } from "./receipt";
import { decodeEscPos } from "./testing/escposText";

const labels = { total: "Total", paid: "Paid", change: "Change" };
const logs: { level: string; message: string; details?: unknown }[] = [];
let native: FakeNative;

beforeEach(() => {
  localStorage.clear();
  resetPrinterConfig();
  logs.length = 0;
  setPrintingPlatform({
    logWarn: (message, details) => void logs.push({ level: "warn", message, details }),
    logError: (message, details) => void logs.push({ level: "error", message, details }),
  });
  native = installFakeNative();
});
afterEach(() => {
  native.uninstall();
  setPrintingPlatform(null);
});

const store = (config: Partial<PrinterConfig>) => {
  localStorage.setItem(CONFIG_KEY, JSON.stringify(config));
  resetPrinterConfig();
  localStorage.setItem(CONFIG_KEY, JSON.stringify(config));
};

const line = (over: Partial<PrintableSaleLine>): PrintableSaleLine => ({
  productID: "P",
  quantity: 1,
  total: 1,
  discount: 0,
  discountPrice: 0,
  ...over,
});

const fiscal = (over: Partial<ReceiptFiscalInfo>): ReceiptFiscalInfo => ({
  ticketNo: "01-000001",
  vat: [],
  ht: 0,
  tva: 0,
  credit: 0,
  change: 0,
  payments: [],
  rounding: 0,
  ...over,
});

const sale = (sales: PrintableSaleLine[], f?: Partial<ReceiptFiscalInfo>): PrintableReceipt => ({
  sales,
  total: sales.reduce((s, l) => s + l.total, 0),
  amountPaid: 0,
  amountGiven: 0,
  storeDebt: false,
  fiscal: f ? fiscal(f) : undefined,
});

const cfg = (over: Partial<PrinterConfig> = {}): PrinterConfig => ({ ...defaultPrinterConfig, host: "h", port: 1, ...over });

describe("toFiscalPrinterReceipt", () => {
  const twoRates = [line({ vatRateBp: 1800 }), line({ vatRateBp: 800 }), line({ vatRateBp: 1800 })];
  it.each<[string, PrintableReceipt, Partial<PrinterConfig>, PrinterKind, unknown]>([
    ["two rates and no groups", sale(twoRates), {}, "datecs", { reason: "vat_group_missing", detail: "1800,800" }],
    ["blank groups count as none", sale(twoRates), { vatGroups: { "1800": " " } }, "datecs", { reason: "vat_group_missing", detail: "1800,800" }],
    ["a group for 1800 only", sale(twoRates), { vatGroups: { "1800": "A" } }, "datecs", { reason: "vat_group_missing", detail: "800" }],
    [
      "one rate and no groups",
      sale([line({ productName: "Tea", vatRateBp: 800, quantity: 0, total: 3 })]),
      {},
      "datecs",
      { items: [{ name: "Tea", quantity: 1, price: 3 }], payments: [] },
    ],
    [
      "groups trimmed, a line without rate keeps the receipt's tax code",
      sale([line({ vatRateBp: 1800, itemPrice: 2.5, quantity: 2, total: 5 }), line({ productID: "X", total: 0 })]),
      { vatGroups: { "1800": " B " } },
      "tremol",
      { items: [{ name: "P", quantity: 2, price: 2.5, tax_code: "B" }, { name: "X", quantity: 1, price: 0 }], payments: [] },
    ],
    [
      "a discounted line without a unit price is sent at its price before discount",
      sale([line({ quantity: 2, total: 9, discount: 10, discountPrice: 1 })]),
      {},
      "datecs",
      { items: [{ name: "P", quantity: 2, price: 5, discount_percent: 10 }], payments: [] },
    ],
    [
      "card 5.00 and cash 10.00 with 5.00 change on a Datecs FP",
      sale([line({ total: 15 })], { change: 500, payments: [{ method: "CASH", amount: 1000 }, { method: "CARD", amount: 500 }] }),
      {},
      "datecs",
      { items: [{ name: "P", quantity: 1, price: 15 }], payments: [{ mode: "1", amount: 5 }, { mode: "0", amount: 15 }] },
    ],
    [
      "the same on a Datecs ISL, card type configured",
      sale([line({ total: 15 })], { change: 500, payments: [{ method: "CASH", amount: 1000 }, { method: "CARD", amount: 500 }] }),
      { cardPayment: " C " },
      "datecs-isl",
      { items: [{ name: "P", quantity: 1, price: 15 }], payments: [{ mode: "C", amount: 5 }, { mode: "P", amount: 15 }] },
    ],
    [
      "two cash payments: the change is added once",
      sale([line({ total: 15 })], { change: 500, payments: [{ method: "CASH", amount: 1000 }, { method: "CASH", amount: 500 }] }),
      {},
      "tremol",
      { items: [{ name: "P", quantity: 1, price: 15 }], payments: [{ mode: "0", amount: 20 }] },
    ],
    ["on account without a type on a Datecs FP", sale([line({})], { payments: [{ method: "CREDIT", amount: 100 }] }), {}, "datecs", { reason: "credit_payment_missing" }],
    ["on account on a Tremol", sale([line({})], { payments: [{ method: "CREDIT", amount: 100 }] }), {}, "tremol", { items: [{ name: "P", quantity: 1, price: 1 }], payments: [{ mode: "3", amount: 1 }] }],
    ["on account on a Datecs ISL", sale([line({})], { payments: [{ method: "CREDIT", amount: 100 }] }), {}, "datecs-isl", { items: [{ name: "P", quantity: 1, price: 1 }], payments: [{ mode: "N", amount: 1 }] }],
    ["on account with a type", sale([line({})], { payments: [{ method: "CREDIT", amount: 100 }] }), { creditPayment: "7" }, "datecs", { items: [{ name: "P", quantity: 1, price: 1 }], payments: [{ mode: "7", amount: 1 }] }],
  ])("%s", (_, receipt, config, kind, expected) => {
    expect(toFiscalPrinterReceipt(receipt, cfg(config), kind)).toEqual(expected);
  });
});

describe("PrintDispatcher", () => {
  it("answers config_missing without a usable configuration, also for a port kept as text", async () => {
    expect(await PrintDispatcher(sale([line({})]), labels)).toEqual({ printed: false, reason: "config_missing" });
    store({ transport: "tcp", host: "h", port: "9100" as unknown as number });
    expect(await PrintDispatcher(sale([line({})]), labels)).toEqual({ printed: false, reason: "config_missing" });
    expect(logs[0].message).toMatch(/^Fiscal printer config missing \(VITE_MARLUNE_PRINTER_/);
    expect(native.calls).toEqual([]);
  });

  it("sends ESC/POS bytes to a stored installed printer (windows) with its connection fields", async () => {
    store({ transport: "windows", device: "XP-80", lineWidth: 32 });
    native.on({ fiscal_print: () => null });
    expect(await printTestReceipt(labels)).toEqual({ printed: true });
    expect(native.calls).toHaveLength(1);
    const { cmd, args } = native.calls[0];
    expect(cmd).toBe("fiscal_print");
    expect(Object.keys(args).sort()).toEqual(["base64", "device", "transport"]);
    expect(args).toMatchObject({ transport: "system", device: "XP-80" });
    const bytes = Uint8Array.from(atob(String(args.base64)), (c) => c.charCodeAt(0));
    const text = decodeEscPos(bytes).text;
    expect(text).toContain("Test item B                 1.00\n  2 x 0.50\n");
    expect(text).toContain("Paid                        5.00\nChange                      3.00\n");
    expect(text.endsWith("[CUT]")).toBe(true);
  });

  it("prints a receipt with a coupon in the coupon layout", async () => {
    store({ host: "10.0.0.9", port: 9100, vendor: "epson" });
    native.on({ fiscal_print: () => null });
    const coupon = {
      kind: "SALE",
      couponId: 1,
      ts: new Date().toISOString(),
      sefId: "1-2-3",
      verificationNo: "1",
      dailyNo: 1,
      qrModules: ["1"],
      offline: false,
    };
    const atk = { coupon, taxpayer: "T", location: "L", unitNumber: "1", nui: "2", zeroGroup: "C" };
    expect(await PrintDispatcher(sale([line({})], { atk }), labels)).toEqual({ printed: true });
    const args = native.calls[0].args;
    expect(args).toMatchObject({ transport: "tcp", host: "10.0.0.9", port: 9100, vendor: "epson" });
    expect(decodeEscPos(Uint8Array.from(atob(String(args.base64)), (c) => c.charCodeAt(0))).text).toContain("KUPON FISKAL");
  });

  it.each([
    ["Connection refused (os error 111)", "printer_not_found"],
    ["Missing host", "printer_not_found"],
    ["Printer 'XP-80' NOT FOUND", "printer_not_found"],
    ["operation timed out", "printer_not_found"],
    ["Network is unreachable", "printer_not_found"],
    ["Broken pipe", "print_failed"],
  ])("classifies the ESC/POS error %j as %s", async (error, reason) => {
    store({ host: "h", port: 1 });
    native.on({
      fiscal_print: () => {
        throw error;
      },
    });
    expect(await PrintDispatcher(sale([line({})]), labels)).toEqual({ printed: false, reason });
    expect(logs).toContainEqual({ level: "error", message: "Failed to print fiscal bill", details: error });
  });

  it("sends a fiscal printer its request and passes a device error on as the detail", async () => {
    store({
      transport: "serial",
      device: "/dev/ttyUSB0",
      baud: 115200,
      model: "FP-700",
      operator: 2,
      password: "0000",
      till: 3,
      taxCode: "2",
      department: 1,
    });
    native.on({ datecs_fiscal_print: () => null });
    const receipt = { ...sale([line({ productName: "Tea", quantity: 2, total: 3, discount: 0 })], { payments: [{ method: "CASH", amount: 300 }] }), amountPaid: 3 };
    expect(await PrintDispatcher(receipt, labels)).toEqual({ printed: true });
    expect(native.calls[0]).toEqual({
      cmd: "datecs_fiscal_print",
      args: {
        args: {
          transport: "serial",
          device: "/dev/ttyUSB0",
          baud: 115200,
          model: "FP-700",
          operator: 2,
          password: "0000",
          till: 3,
          tax_code: "2",
          department: 1,
          items: [{ name: "Tea", quantity: 2, price: 1.5 }],
          total: 3,
          amount_paid: 3,
          payments: [{ mode: "0", amount: 3 }],
        },
      },
    });

    store({ host: "h", port: 1, vendor: "tremol" });
    native.on({
      fiscal_device_print: () => {
        throw "Tremol: paper out (receipt still open)";
      },
    });
    expect(await PrintDispatcher({ ...receipt, amountGiven: 5 }, labels)).toEqual({
      printed: false,
      reason: "fiscal_device_error",
      detail: "Tremol: paper out (receipt still open)",
    });
    const last = native.calls[native.calls.length - 1];
    expect(last.args.protocol).toBe("tremol-zfp");
    expect((last.args.args as { amount_paid: number }).amount_paid).toBe(5);
  });

  it.each<[string, Partial<PrinterConfig>, Partial<ReceiptFiscalInfo> | undefined, string]>([
    ["a duplicate", { model: "DP-25" }, { duplicateNo: 1 }, "duplicate_on_fiscal_printer"],
    ["a credit note", { vendor: "tremol" }, { creditNoteFor: "01-000001" }, "refund_on_fiscal_printer"],
    [
      "a coupon",
      { vendor: "datecs" },
      { atk: { coupon: {} as never, taxpayer: "", location: "", unitNumber: "", nui: "", zeroGroup: "C" } },
      "unsupported_printer",
    ],
    ["an unknown vendor", { vendor: "acme" }, undefined, "unsupported_printer"],
  ])("does not send %s to a fiscal printer", async (_, config, f, reason) => {
    store({ host: "h", port: 1, ...config });
    expect(await PrintDispatcher(sale([line({})], f), labels)).toEqual({ printed: false, reason });
    expect(native.calls).toEqual([]);
  });

  it("reports a mapping refusal with its detail and a warning", async () => {
    store({ host: "h", port: 1, vendor: "datecs" });
    const result = await PrintDispatcher(sale([line({ vatRateBp: 1800 }), line({ vatRateBp: 800 })]), labels);
    expect(result).toEqual({ printed: false, reason: "vat_group_missing", detail: "1800,800" });
    expect(logs).toContainEqual({ level: "warn", message: "Fiscal receipt not printed", details: { reason: "vat_group_missing", detail: "1800,800" } });
  });

  it("never throws, even when a layout does", async () => {
    store({ host: "h", port: 1 });
    const broken = { sales: null } as unknown as PrintableReceipt;
    expect(await PrintDispatcher(broken, labels)).toEqual({ printed: false, reason: "print_failed" });
  });
});

describe("device wrappers", () => {
  it("detects each kind with its own command and never throws", async () => {
    native.on({ datecs_fiscal_detect: () => true, fiscal_device_detect: () => true, fiscal_detect: () => false });
    expect(await testPrinterConnection({ ...defaultPrinterConfig, host: "h", port: 1, vendor: "datecs", baud: 9600 })).toBe(true);
    expect(await testPrinterConnection({ ...defaultPrinterConfig, transport: "serial", device: "/dev/ttyS0", baud: 9600, model: "DP-25" })).toBe(true);
    expect(await testPrinterConnection({ ...defaultPrinterConfig, transport: "usb", device: "usb:1-2" })).toBe(false);
    expect(await testPrinterConnection({ ...defaultPrinterConfig, host: "h", port: 1, vendor: "acme" })).toBe(false);
    expect(await testPrinterConnection({ ...defaultPrinterConfig, host: "", port: 1 })).toBe(false);
    expect(native.calls).toEqual([
      { cmd: "datecs_fiscal_detect", args: { transport: "tcp", host: "h", port: 1, vendor: "datecs" } },
      {
        cmd: "fiscal_device_detect",
        args: { transport: "serial", device: "/dev/ttyS0", baud: 9600, model: "DP-25", protocol: "datecs-isl" },
      },
      { cmd: "fiscal_detect", args: { transport: "usb", device: "usb:1-2" } },
    ]);
    native.on({
      fiscal_detect: () => {
        throw "boom";
      },
    });
    expect(await testPrinterConnection({ ...defaultPrinterConfig, host: "h", port: 1 })).toBe(false);
  });

  it("answers empty lists and nothing on failures, with their warnings", async () => {
    expect(await listSerialPorts()).toEqual([]);
    expect(await runPrinterDiagnostics("/dev/ttyS0")).toEqual([]);
    expect(await autoDetectPrinter()).toBeUndefined();
    expect(logs.map((l) => l.message)).toEqual(["Failed to list serial ports", "Fiscal diagnose failed", "Fiscal auto-detect failed"]);
    expect(native.calls.map((c) => c.args)).toEqual([{}, { args: { device: "/dev/ttyS0" } }, { args: { transport: "tcp" } }]);
  });
});

describe("printReasonKey", () => {
  it.each([
    ["config_missing", "PrinterNotConfigured"],
    ["printer_not_found", "PrinterNotFound"],
    ["unsupported_printer", "PrinterUnsupported"],
    ["vat_group_missing", "PrinterVatGroupMissing"],
    ["credit_payment_missing", "PrinterCreditPaymentMissing"],
    ["duplicate_on_fiscal_printer", "PrinterDuplicateOnFiscal"],
    ["refund_on_fiscal_printer", "PrinterRefundOnFiscal"],
    ["fiscal_device_error", "FiscalDeviceError"],
    ["print_failed", "PrintFailed"],
    ["toString", "PrintFailed"],
    [undefined, "PrintFailed"],
  ])("%s -> %s", (reason, key) => expect(printReasonKey(reason)).toBe(key));
});
