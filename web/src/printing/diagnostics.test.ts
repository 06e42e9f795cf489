import { afterEach, describe, expect, it } from "vitest";
import { formatDiagnostics, sendDiagnosticsEmail } from "./diagnostics";
import { parseReceiptFiscalInfo, vatRateText } from "./fiscalInfo";
import { setPrintingPlatform, type PrintingPlatform } from "./platform";

afterEach(() => setPrintingPlatform(null));

describe("formatDiagnostics", () => {
  it("writes one block per port with ids, details and replies", () => {
    const text = formatDiagnostics([
      {
        device: "/dev/ttyUSB0",
        vid: 0x67b,
        pid: 0x2303,
        manufacturer: "Prolific",
        product: "USB-Serial",
        serial_number: "A1",
        samples: [
          { baud: 9600, query: "ESC/POS status", response_hex: "12" },
          { baud: 115200, query: "ISL status", response_hex: "" },
        ],
      },
      { device: "/dev/ttyS0", vid: null, pid: null, manufacturer: null, product: null, serial_number: null, samples: [] },
    ]);
    expect(text).toBe(
      [
        "device: /dev/ttyUSB0",
        "usb: vid=0x067b pid=0x2303",
        "manufacturer: Prolific",
        "product: USB-Serial",
        "serial: A1",
        "responses:",
        "  [9600 ESC/POS status] 12",
        "  [115200 ISL status] (no response)",
        "",
        "device: /dev/ttyS0",
        "usb: vid=? pid=?",
        "responses:",
      ].join("\n"),
    );
    expect(formatDiagnostics([])).toBe("");
  });
});

describe("sendDiagnosticsEmail", () => {
  const sent: unknown[] = [];
  const platform = (over: Partial<PrintingPlatform>) => {
    sent.length = 0;
    setPrintingPlatform({
      logError: (m, d) => void sent.push({ log: m, d }),
      sendEmail: async (v) => {
        sent.push(v);
        return JSON.stringify({ success: true });
      },
      accountEmail: async () => " owner@shop.example ",
      diagnosticsFallbackEmail: () => "fallback@marlune.example",
      ...over,
    });
  };

  it("sends the text from the account's address", async () => {
    platform({});
    expect(await sendDiagnosticsEmail("device: x")).toEqual({ success: true });
    expect(sent).toEqual([{ email: "owner@shop.example", name: "Printer diagnostics", message: "device: x" }]);
  });

  it.each<[string, Partial<PrintingPlatform>, unknown, string]>([
    ["account without e-mail", { accountEmail: async () => "" }, { success: true }, "fallback@marlune.example"],
    ["unreadable account", { accountEmail: () => Promise.reject(new Error("signed out")) }, { success: true }, "fallback@marlune.example"],
    ["refusal with its error", { sendEmail: async () => JSON.stringify({ success: false, error: "Throttled" }) }, { success: false, error: "Throttled" }, "owner@shop.example"],
    ["refusal without error", { sendEmail: async () => JSON.stringify({ success: false }) }, { success: false, error: "WentWrong" }, "owner@shop.example"],
  ])("%s", async (_, over, result, address) => {
    const addresses: string[] = [];
    platform({
      ...over,
      sendEmail: async (v) => {
        addresses.push(v.email);
        return over.sendEmail ? over.sendEmail(v) : JSON.stringify({ success: true });
      },
    });
    expect(await sendDiagnosticsEmail("x")).toEqual(result);
    expect(addresses).toEqual([address]);
  });

  it("refuses a blank text and logs a failed request", async () => {
    platform({});
    expect(await sendDiagnosticsEmail("  ")).toEqual({ success: false, error: "MissingFields" });
    expect(sent).toEqual([]);
    platform({ sendEmail: async () => "not json" });
    expect(await sendDiagnosticsEmail("x")).toEqual({ success: false, error: "WentWrong" });
    expect(sent).toMatchObject([{ log: "sendDiagnosticsEmail failed" }]);
  });
});

describe("parseReceiptFiscalInfo", () => {
  const info = { ticketNo: "01-000001", vat: [{ rateBp: 1800, base: 100, vat: 18 }], ht: 100, tva: 18, credit: 0, change: 0, payments: [], rounding: 0 };
  it.each<[string | undefined, unknown]>([
    [JSON.stringify(info), info],
    [undefined, undefined],
    ["", undefined],
    ["{not json", undefined],
    ["[]", undefined],
    ["null", undefined],
    [JSON.stringify({ ...info, ticketNo: 1 }), undefined],
    [JSON.stringify({ ...info, vat: {} }), undefined],
  ])("%s", (text, expected) => expect(parseReceiptFiscalInfo(text)).toEqual(expected));

  it("writes VAT rates with a blank before %", () => {
    expect([1800, 850, 0, 1250].map(vatRateText)).toEqual(["18 %", "8.5 %", "0 %", "12.5 %"]);
  });
});
