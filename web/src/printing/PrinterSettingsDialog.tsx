// The printer settings dialog: connection, fiscal parameters, receipt layout,
// VAT groups and diagnostics, with detection and a test print.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { DialogTitle, ErrorBox, Modal, Spinner, SuccessBox } from "../platform/ui";
import { normalizeTransport, resetPrinterConfig, savePrinterConfig, storedOrDefaultPrinterConfig, type Transport } from "./config";
import {
  autoDetectPrinter,
  listInstalledPrinters,
  listSerialPorts,
  listUsbPrinters,
  runPrinterDiagnostics,
  testPrinterConnection,
  type PortInfo,
  type SystemPrinter,
  type UsbPrinter,
} from "./devices";
import { formatDiagnostics, sendDiagnosticsEmail } from "./diagnostics";
import { platform, type VatRateOption } from "./platform";
import { collectPrinterConfig, formFromConfig, type PrinterForm } from "./printerForm";
import { Field, PROTOCOLS, Section, inputClass } from "./settingsFields";
import { FiscalParametersSection, ReceiptLayoutSection, VatGroupsSection } from "./settingsSections";

type Action = "detect" | "diagnose" | "send" | "test" | "print" | "reset" | "save";
type Message = { kind: "success" | "error"; text: string } | null;

export interface PrinterSettingsDialogProps {
  open: boolean;
  onClose: () => void;
  /** Prints the test receipt; answers whether it printed. */
  onTestPrint?: () => Promise<boolean>;
}

function SettingsPanel({ onClose, onTestPrint }: Omit<PrinterSettingsDialogProps, "open">) {
  const { t } = useTranslation();
  // The panel mounts at each opening: the form, message and saved flag start afresh.
  const [form, setForm] = useState<PrinterForm>(() => formFromConfig(storedOrDefaultPrinterConfig()));
  const [ports, setPorts] = useState<PortInfo[]>([]);
  const [printers, setPrinters] = useState<SystemPrinter[]>([]);
  const [usbPrinters, setUsbPrinters] = useState<UsbPrinter[]>([]);
  const [rates, setRates] = useState<VatRateOption[]>([]);
  const [running, setRunning] = useState<Action | null>(null);
  const [message, setMessage] = useState<Message>(null);
  const [saved, setSaved] = useState(false);
  const [diagnostics, setDiagnostics] = useState("");
  useEffect(() => {
    // Lists of a closed panel must not land anywhere.
    let live = true;
    const current = () => live;
    void listSerialPorts().then((list) => current() && setPorts(list));
    void listInstalledPrinters().then((list) => {
      if (!current()) return;
      setPrinters(list);
      const pick = list.find((p) => p.receipt && !p.offline) ?? list.find((p) => p.receipt);
      if (pick) setForm((f) => (f.systemPrinter ? f : { ...f, systemPrinter: pick.name }));
    });
    void listUsbPrinters().then((list) => {
      if (!current()) return;
      setUsbPrinters(list);
      if (list.length) setForm((f) => (f.usbPrinter ? f : { ...f, usbPrinter: list[0].id }));
    });
    void platform()
      .vatRates()
      .then((list) => current() && setRates(list.filter((r) => r.active)))
      .catch(() => current() && setRates([]));
    return () => {
      live = false;
    };
  }, []);

  // A corrected field makes the last error stale: it goes with the edit.
  const set = <K extends keyof PrinterForm>(key: K, value: PrinterForm[K]) => {
    setForm((f) => ({ ...f, [key]: value }));
    setMessage((m) => (m?.kind === "error" ? null : m));
  };
  const ok = (key: string): Message => ({ kind: "success", text: t(key) });
  const fail = (key: string): Message => ({ kind: "error", text: t(key) });

  async function run(action: Action, work: () => Promise<Message | void>) {
    if (running) return;
    if (action !== "reset" && action !== "save") setMessage(null);
    setRunning(action);
    try {
      const result = await work();
      if (result !== undefined) setMessage(result);
    } catch {
      setMessage(fail("WentWrong"));
    } finally {
      setRunning(null);
    }
  }

  const detect = () =>
    run("detect", async () => {
      const found = await autoDetectPrinter(collectPrinterConfig(form));
      if (!found) {
        return fail(form.connection === "serial" && ports.length > 0 ? "PrinterFoundNoProtocol" : "PrinterNotFound");
      }
      setForm((f) => {
        const next: PrinterForm = { ...f, connection: normalizeTransport(found.transport) };
        const has = (v: unknown) => v !== undefined && v !== null && v !== "";
        if (next.connection === "system") {
          if (has(found.device)) next.systemPrinter = String(found.device);
        } else if (next.connection === "usb") {
          if (has(found.device)) next.usbPrinter = String(found.device);
        } else if (next.connection === "serial") {
          if (has(found.device)) next.serialPort = String(found.device);
          if (has(found.baud)) next.baud = String(found.baud);
          next.parity = found.parity || "none";
        } else {
          if (has(found.host)) next.host = String(found.host);
          if (has(found.port)) next.port = String(found.port);
        }
        if (has(found.vendor)) next.vendor = String(found.vendor);
        if (has(found.model)) next.model = String(found.model);
        next.protocol = found.protocol || (found.vendor === "datecs" ? "datecs-fp" : "escpos");
        return next;
      });
      return ok("PrinterDetected");
    });

  const diagnose = () =>
    run("diagnose", async () => {
      const list = await runPrinterDiagnostics(form.connection === "serial" ? form.serialPort.trim() : undefined);
      setDiagnostics(list.length ? formatDiagnostics(list) : t("NoResults"));
    });

  const copy = () => {
    try {
      void navigator.clipboard?.writeText(diagnostics).catch(() => undefined);
    } catch {
      // nothing to do: the text stays on screen
    }
  };

  const send = () =>
    run("send", async () => ((await sendDiagnosticsEmail(diagnostics)).success ? ok("DiagnosticsSent") : fail("MessageSendingFailed")));

  const reset = () =>
    run("reset", async () => {
      resetPrinterConfig();
      setForm(formFromConfig(storedOrDefaultPrinterConfig()));
      return ok("PrinterCleared");
    });

  const testConnection = () =>
    run("test", async () => ((await testPrinterConnection(collectPrinterConfig(form))) ? ok("PrinterReachable") : fail("PrinterNotFound")));

  const printTest = () =>
    run("print", async () => {
      savePrinterConfig(collectPrinterConfig(form));
      return (await onTestPrint!()) ? ok("PrinterTestPrinted") : fail("PrintFailed");
    });

  const save = () =>
    run("save", async () => {
      savePrinterConfig(collectPrinterConfig(form));
      setSaved(true);
      return ok("PrinterSaved");
    });

  const busy = running !== null;
  const button = (action: Action, key: string, onClick: () => void, primary = false) => (
    <button
      type="button"
      onClick={onClick}
      disabled={busy}
      className={`tap rounded-lg px-4 py-2 text-sm font-semibold disabled:opacity-60 ${
        primary ? "bg-cyan-600 text-white hover:bg-cyan-700" : "bg-gray-100 text-gray-800 hover:bg-gray-200"
      }`}
    >
      {running === action ? <Spinner mode={primary ? "light" : "dark"} className="mr-2 h-4 w-4 align-middle" /> : null}
      {t(key)}
    </button>
  );

  const showUsb = usbPrinters.length > 0 || form.connection === "usb";
  const usbIds = usbPrinters.map((p) => p.id);

  return (
        <>
          <div className="flex flex-col gap-4 overflow-y-auto p-5">
            <DialogTitle className="text-lg font-bold text-gray-900">{t("PrinterSettings")}</DialogTitle>
            <div>{button("detect", "DetectPrinter", detect)}</div>

            <Field label={t("Connection")}>
              <select className={inputClass} value={form.connection} onChange={(e) => set("connection", e.target.value as Transport)}>
                <option value="tcp">{t("Network")}</option>
                <option value="serial">{t("Serial")}</option>
                <option value="system">{t("InstalledPrinter")}</option>
                {showUsb ? <option value="usb">{t("UsbPrinter")}</option> : null}
              </select>
            </Field>

            {form.connection === "usb" ? (
              <Field label={t("PrinterName")} hint={t("UsbPrinterHint")}>
                <select className={inputClass} value={form.usbPrinter} onChange={(e) => set("usbPrinter", e.target.value)}>
                  <option value="">—</option>
                  {usbPrinters.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.label}
                    </option>
                  ))}
                  {form.usbPrinter && !usbIds.includes(form.usbPrinter) ? <option value={form.usbPrinter}>{form.usbPrinter}</option> : null}
                </select>
              </Field>
            ) : null}

            {form.connection === "system" ? (
              <Field label={t("PrinterName")} hint={t("InstalledPrinterHint")}>
                {printers.length ? (
                  <select className={inputClass} value={form.systemPrinter} onChange={(e) => set("systemPrinter", e.target.value)}>
                    <option value="">—</option>
                    {printers.map((p) => (
                      <option key={p.name} value={p.name}>
                        {p.name}
                        {p.driver && p.driver !== p.name ? ` · ${p.driver}` : ""}
                        {p.offline ? ` (${t("PrinterOfflineTag")})` : ""}
                      </option>
                    ))}
                  </select>
                ) : (
                  <input className={inputClass} value={form.systemPrinter} placeholder="XP-80" onChange={(e) => set("systemPrinter", e.target.value)} />
                )}
              </Field>
            ) : null}

            {form.connection === "tcp" ? (
              <div className="grid grid-cols-2 gap-3">
                <Field label={t("Host")}>
                  <input className={inputClass} value={form.host} placeholder="192.168.1.50" onChange={(e) => set("host", e.target.value)} />
                </Field>
                <Field label={t("Port")}>
                  <input className={inputClass} type="number" value={form.port} onChange={(e) => set("port", e.target.value)} />
                </Field>
              </div>
            ) : null}

            {form.connection === "serial" ? (
              <>
                <Field label={t("SerialPort")}>
                  {ports.length ? (
                    <select className={inputClass} value={form.serialPort} onChange={(e) => set("serialPort", e.target.value)}>
                      <option value="">—</option>
                      {ports.map((p) => (
                        <option key={p.device} value={p.device}>
                          {p.device}
                          {p.label ? ` (${p.label})` : ""}
                        </option>
                      ))}
                    </select>
                  ) : (
                    <input className={inputClass} value={form.serialPort} placeholder="/dev/tty… or COM3" onChange={(e) => set("serialPort", e.target.value)} />
                  )}
                </Field>
                <Field label={t("BaudRate")}>
                  <input className={inputClass} type="number" value={form.baud} onChange={(e) => set("baud", e.target.value)} />
                </Field>
                <Field label={t("Parity")}>
                  <select className={inputClass} value={form.parity} onChange={(e) => set("parity", e.target.value)}>
                    <option value="none">{t("ParityNone")}</option>
                    <option value="even">{t("ParityEven")}</option>
                    <option value="odd">{t("ParityOdd")}</option>
                  </select>
                </Field>
              </>
            ) : null}

            <div className="grid grid-cols-2 gap-3">
              <Field label={t("PrinterVendor")}>
                <input className={inputClass} value={form.vendor} placeholder="datecs / epson…" onChange={(e) => set("vendor", e.target.value)} />
              </Field>
              <Field label={t("PrinterModel")}>
                <input className={inputClass} value={form.model} placeholder="FP-700" onChange={(e) => set("model", e.target.value)} />
              </Field>
            </div>
            <Field label={t("PrinterProtocol")}>
              <select className={inputClass} value={form.protocol} onChange={(e) => set("protocol", e.target.value)}>
                <option value="">{t("Auto")}</option>
                {PROTOCOLS.map(([value, text]) => (
                  <option key={value} value={value}>
                    {text}
                  </option>
                ))}
              </select>
            </Field>

            <FiscalParametersSection form={form} set={set} />

            <ReceiptLayoutSection form={form} set={set} />

            <VatGroupsSection form={form} set={set} rates={rates} />

            <Section title={t("Diagnostics")}>
              <p className="text-xs text-gray-500">{t("DiagnosticsHint")}</p>
              <div>{button("diagnose", "RunDiagnostics", diagnose)}</div>
              {diagnostics ? (
                <>
                  <div className="flex gap-2">
                    <button type="button" onClick={copy} className="tap rounded-lg bg-gray-100 px-4 py-2 text-sm font-semibold text-gray-800">
                      {t("Copy")}
                    </button>
                    {button("send", "SendToMarlune", send)}
                  </div>
                  <textarea
                    readOnly
                    aria-label={t("Diagnostics")}
                    className="h-40 w-full rounded-lg border border-gray-300 p-2 font-mono text-xs"
                    value={diagnostics}
                  />
                </>
              ) : null}
            </Section>

          </div>

          {/* The answer of an action shows beside the buttons, never below the fold. */}
          <div data-slot="dialog-actions" className="border-t border-gray-200">
            {message ? (
              <div className="px-4 pt-3">
                {message.kind === "error" ? <ErrorBox message={message.text} /> : <SuccessBox message={message.text} />}
              </div>
            ) : null}
            <div className="flex flex-wrap justify-end gap-2 p-4">
              {button("reset", "Reset", reset)}
              {button("test", "TestConnection", testConnection)}
              {onTestPrint ? button("print", "PrintTest", printTest) : null}
              {button("save", "Save", save, true)}
              <button type="button" onClick={onClose} className="tap rounded-lg bg-gray-200 px-4 py-2 text-sm font-semibold text-gray-800">
                {t(saved ? "Close" : "Cancel")}
              </button>
            </div>
          </div>
        </>
  );
}

export function PrinterSettingsDialog({ open, onClose, onTestPrint }: PrinterSettingsDialogProps) {
  // The panel's content mounts at each opening, so its state starts afresh.
  return (
    <Modal open={open} onClose={onClose} panelClassName="flex max-h-[85vh] flex-col sm:max-w-2xl">
      <SettingsPanel onClose={onClose} onTestPrint={onTestPrint} />
    </Modal>
  );
}
