import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import en from "../platform/i18n/locales/en.json";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { CONFIG_KEY, resetPrinterConfig } from "./config";
import { PrinterSettingsDialog } from "./PrinterSettingsDialog";
import { collectPrinterConfig, formFromConfig } from "./printerForm";
import { setPrintingPlatform } from "./platform";


// jsdom has no Web Animations; the dialog's transitions only ask for the list.
Element.prototype.getAnimations ??= () => [];

const i18n = i18next.createInstance();
void i18n.use(initReactI18next).init({ lng: "en", resources: { en: { translation: en } }, interpolation: { escapeValue: false } });

let native: FakeNative;
const emails: unknown[] = [];

beforeEach(() => {
  localStorage.clear();
  resetPrinterConfig();
  emails.length = 0;
  setPrintingPlatform({
    logWarn: () => undefined,
    logError: () => undefined,
    vatRates: async () => [
      { bp: 1800, label: "Standard", active: true },
      { bp: 800, label: "Reduced", active: true },
      { bp: 0, label: "Old", active: false },
    ],
    sendEmail: async (v) => {
      emails.push(v);
      return JSON.stringify({ success: true });
    },
    accountEmail: async () => "owner@shop.example",
  });
  native = installFakeNative({
    fiscal_list_ports: () => [],
    fiscal_list_printers: () => [
      { name: "Office", driver: "Laser", port: "usb://1", receipt: false, offline: false },
      { name: "XP-80", driver: "XP-80", port: "usb://2", receipt: true, offline: true },
      { name: "TM-T20", driver: "Epson TM", port: "usb://3", receipt: true, offline: false },
    ],
    fiscal_list_usb_printers: () => [],
  });
});
afterEach(() => {
  native.uninstall();
  setPrintingPlatform(null);
});

const stored = () => JSON.parse(localStorage.getItem(CONFIG_KEY) ?? "null");

function open(onTestPrint?: () => Promise<boolean>) {
  let closed = 0;
  const user = userEvent.setup();
  render(
    <I18nextProvider i18n={i18n}>
      <PrinterSettingsDialog open onClose={() => void closed++} onTestPrint={onTestPrint} />
    </I18nextProvider>,
  );
  return { user, closed: () => closed };
}

const button = (name: string) => screen.getByRole("button", { name });

describe("collectPrinterConfig", () => {
  it("reads the form back with the fiscal defaults for blank or zero fields", () => {
    const form = {
      ...formFromConfig({ transport: "tcp" }),
      host: " 10.0.0.5 ",
      port: "9100",
      operator: "0",
      till: "abc",
      department: "x",
      password: "",
      taxCode: " ",
      vendor: " epson ",
      vatGroups: { "1800": " A ", "800": "  " },
      cardPayment: "",
      creditPayment: " ",
      serialPort: "/dev/ttyS0",
    };
    expect(collectPrinterConfig(form)).toEqual({
      transport: "tcp",
      host: "10.0.0.5",
      port: 9100,
      vendor: "epson",
      operator: 1,
      till: 1,
      taxCode: "1",
      department: 0,
      password: "9273",
      vatGroups: { "1800": "A" },
      cardPayment: "1",
      codePage: "cp858",
      lineWidth: 42,
    });
    const serial = collectPrinterConfig({ ...form, connection: "serial", baud: "0", parity: "even", protocol: "datecs-isl" });
    expect(serial).toMatchObject({ transport: "serial", device: "/dev/ttyS0", parity: "even", protocol: "datecs-isl" });
    expect(serial).not.toHaveProperty("baud");
    expect(serial).not.toHaveProperty("host");
  });

  it("loads a stored configuration into the form field by field", () => {
    expect(formFromConfig({ transport: "windows", device: "XP-80", operator: 2, lineWidth: 32 })).toMatchObject({
      connection: "system",
      systemPrinter: "XP-80",
      serialPort: "",
      usbPrinter: "",
      baud: "9600",
      parity: "none",
      operator: "2",
      password: "9273",
      cardPayment: "1",
      codePage: "cp858",
      lineWidth: 32,
    });
  });
});

describe("PrinterSettingsDialog", () => {
  it("chooses the first online receipt printer and saves the collected configuration", async () => {
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ transport: "windows", operator: 0, password: "" }));
    const { user, closed } = open();
    expect(screen.getByText("Printer settings")).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Printer" })).toHaveValue("TM-T20"));
    expect(screen.getByRole("option", { name: "XP-80 (offline)" })).toBeInTheDocument();
    expect(screen.getByRole("option", { name: "TM-T20 · Epson TM" })).toBeInTheDocument();
    // No USB printers listed: the connection is not offered.
    expect(screen.queryByRole("option", { name: "USB (no driver)" })).toBeNull();

    await user.type(screen.getByRole("textbox", { name: "18 % · Standard" }), " B ");
    expect(screen.queryByRole("textbox", { name: /Old/ })).toBeNull();
    expect(button("Cancel")).toBeInTheDocument();
    await user.click(button("Save"));
    expect(await screen.findByText("Printer settings saved")).toBeInTheDocument();
    expect(stored()).toMatchObject({ transport: "system", device: "TM-T20", operator: 1, password: "9273", vatGroups: { "1800": "B" } });
    await user.click(button("Close"));
    expect(closed()).toBe(1);
  });

  it("detects a printer into the form without saving it", async () => {
    native.on({ fiscal_auto_detect: () => ({ vendor: "datecs", model: "FP-700", protocol: null, transport: "serial", device: "/dev/ttyUSB0", baud: 115200, parity: null }) });
    const { user } = open();
    await user.click(button("Detect printer"));
    expect(await screen.findByText("Printer detected")).toBeInTheDocument();
    expect(native.calls.find((c) => c.cmd === "fiscal_auto_detect")?.args).toEqual({ args: { transport: "tcp" } });
    expect(screen.getByRole("textbox", { name: "Serial port" })).toHaveValue("/dev/ttyUSB0");
    expect(screen.getByRole("spinbutton", { name: "Baud rate" })).toHaveValue(115200);
    expect(screen.getByRole("combobox", { name: "Protocol" })).toHaveValue("datecs-fp");
    expect(screen.getByRole("textbox", { name: "Model" })).toHaveValue("FP-700");
    expect(localStorage.getItem(CONFIG_KEY)).toBeNull();
  });

  it.each([
    [[], "Printer not found. Check that it is connected and turned on."],
    [[{ device: "/dev/ttyS0", usb: false }], "A device was found but it didn't respond to a supported protocol (DATECS-FP / Tremol / ESC/POS)."],
  ])("reports a serial detection that finds nothing (ports %j)", async (ports, text) => {
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ transport: "serial" }));
    native.on({ fiscal_list_ports: () => ports, fiscal_auto_detect: () => null });
    const { user } = open();
    await waitFor(() => expect(native.calls.some((c) => c.cmd === "fiscal_list_ports")).toBe(true));
    if (ports.length) await screen.findByRole("option", { name: "/dev/ttyS0" });
    await user.click(button("Detect printer"));
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
  });

  it("saves before the test print, even when the print then fails", async () => {
    let storedAtPrint: unknown;
    const { user } = open(async () => {
      storedAtPrint = stored();
      return false;
    });
    await user.type(screen.getByRole("textbox", { name: "Host" }), "10.0.0.7");
    await user.type(screen.getByRole("spinbutton", { name: "Port" }), "9100");
    await user.click(button("Print test"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Printing failed. Please try again.");
    expect(storedAtPrint).toMatchObject({ transport: "tcp", host: "10.0.0.7", port: 9100 });
    // The saved flag stays clear.
    expect(button("Cancel")).toBeInTheDocument();
  });

  it("tests the connection of the form as it is, and resets to the defaults", async () => {
    native.on({ fiscal_detect: () => true });
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ transport: "tcp", host: "10.0.0.9", port: 9100 }));
    const { user } = open();
    await user.click(button("Test connection"));
    expect(await screen.findByText("Printer is reachable")).toBeInTheDocument();
    expect(native.calls.find((c) => c.cmd === "fiscal_detect")?.args).toEqual({ transport: "tcp", host: "10.0.0.9", port: 9100 });
    await user.click(button("Reset"));
    expect(await screen.findByText("Printer settings reset")).toBeInTheDocument();
    expect(localStorage.getItem(CONFIG_KEY)).toBeNull();
    expect(screen.getByRole("textbox", { name: "Host" })).toHaveValue("");
  });

  it("answers beside the buttons, drops a stale error once a field is corrected, and names a rate once", async () => {
    setPrintingPlatform({ vatRates: async () => [{ bp: 1800, label: "18 %", active: true }, { bp: 800, label: "Reduced", active: true }], logWarn: () => undefined });
    native.on({ fiscal_detect: () => false });
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ transport: "tcp", host: "10.0.0.9", port: 9100 }));
    const { user } = open();
    await user.click(button("Test connection"));
    const alert = await screen.findByRole("alert");
    expect(alert.closest('[data-slot="dialog-actions"]')).toContainElement(button("Test connection"));
    await user.type(screen.getByRole("textbox", { name: "Host" }), "1");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(await screen.findByText("18 %")).toBeInTheDocument();
    expect(screen.getByText("8 % · Reduced")).toBeInTheDocument();
  });

  it("runs diagnostics and sends them", async () => {
    native.on({
      fiscal_diagnose: () => [{ device: "/dev/ttyS0", vid: null, pid: null, samples: [{ baud: 9600, query: "status", response_hex: "" }] }],
    });
    const { user } = open();
    await user.click(screen.getByText("Diagnostics", { selector: "summary" }));
    expect(screen.queryByRole("button", { name: "Send to Marlune" })).toBeNull();
    await user.click(button("Run diagnostics"));
    const box = await screen.findByRole("textbox", { name: "Diagnostics" });
    expect(box).toHaveValue("device: /dev/ttyS0\nusb: vid=? pid=?\nresponses:\n  [9600 status] (no response)");
    expect(native.calls.find((c) => c.cmd === "fiscal_diagnose")?.args).toEqual({ args: {} });
    await user.click(button("Send to Marlune"));
    expect(await screen.findByText("Diagnostics sent to Marlune")).toBeInTheDocument();
    expect(emails).toEqual([{ email: "owner@shop.example", name: "Printer diagnostics", message: (box as HTMLTextAreaElement).value }]);
  });

  it("disables the actions while one runs, Close stays usable", async () => {
    let finish: (v: boolean) => void = () => undefined;
    native.on({ fiscal_detect: () => new Promise((resolve) => (finish = resolve)) });
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ transport: "tcp", host: "h", port: 1 }));
    const { user } = open(async () => true);
    await user.click(button("Test connection"));
    for (const name of ["Detect printer", "Reset", "Test connection", "Print test", "Save"]) expect(button(name)).toBeDisabled();
    expect(button("Cancel")).toBeEnabled();
    finish(false);
    expect(await screen.findByRole("alert")).toHaveTextContent("Printer not found");
    expect(button("Save")).toBeEnabled();
  });

  it("shows the VAT warning without active rates and offers a USB printer when one is listed", async () => {
    setPrintingPlatform({ vatRates: async () => [], logWarn: () => undefined });
    native.on({ fiscal_list_usb_printers: () => [{ id: "usb:1-1.2", vendor_id: 0x0416, product_id: 0x5011, label: "POS-80" }] });
    const { user } = open();
    await screen.findByRole("option", { name: "USB (no driver)" });
    await user.selectOptions(screen.getByRole("combobox", { name: "Connection" }), "usb");
    expect(within(screen.getByRole("combobox", { name: "Printer" })).getByRole("option", { name: "POS-80" })).toBeInTheDocument();
    expect(screen.getByRole("combobox", { name: "Printer" })).toHaveValue("usb:1-1.2");
    expect(screen.getByText(/VAT is not set up/)).toBeInTheDocument();
  });
});
