// The printer settings form: the typed texts of each field, read from a
// stored configuration and turned back into one with the blanks defaulted.
import { normalizeTransport, withoutUndefined, type PrinterConfig, type Transport } from "./config";

export interface PrinterForm {
  connection: Transport;
  host: string;
  port: string;
  serialPort: string;
  systemPrinter: string;
  usbPrinter: string;
  baud: string;
  parity: string;
  vendor: string;
  model: string;
  protocol: string;
  operator: string;
  till: string;
  taxCode: string;
  department: string;
  password: string;
  vatGroups: Record<string, string>;
  cardPayment: string;
  creditPayment: string;
  codePage: string;
  lineWidth: number;
}

const asText = (v: unknown, fallback = "") => (v === undefined || v === null || v === "" ? fallback : String(v));

export function formFromConfig(c: Partial<PrinterConfig>): PrinterForm {
  const connection = normalizeTransport(c.transport);
  const device = asText(c.device);
  return {
    connection,
    host: asText(c.host),
    port: asText(c.port),
    serialPort: connection === "serial" ? device : "",
    systemPrinter: connection === "system" ? device : "",
    usbPrinter: connection === "usb" ? device : "",
    baud: asText(c.baud, "9600"),
    parity: asText(c.parity, "none"),
    vendor: asText(c.vendor),
    model: asText(c.model),
    protocol: asText(c.protocol),
    operator: asText(c.operator, "1"),
    till: asText(c.till, "1"),
    taxCode: asText(c.taxCode, "1"),
    department: asText(c.department, "0"),
    password: asText(c.password, "9273"),
    vatGroups: c.vatGroups && typeof c.vatGroups === "object" ? { ...c.vatGroups } : {},
    cardPayment: asText(c.cardPayment, "1"),
    creditPayment: asText(c.creditPayment),
    codePage: asText(c.codePage, "cp858"),
    lineWidth: typeof c.lineWidth === "number" ? c.lineWidth : 42,
  };
}

// A number typed in a field; a blank field is no number.
const typedNumber = (text: string) => (text.trim() === "" ? NaN : Number(text));

export function collectPrinterConfig(f: PrinterForm): PrinterConfig {
  const t = f.connection;
  const port = typedNumber(f.port);
  const baud = typedNumber(f.baud);
  const operator = typedNumber(f.operator);
  const till = typedNumber(f.till);
  const department = typedNumber(f.department);
  const device = (t === "serial" ? f.serialPort : t === "system" ? f.systemPrinter : t === "usb" ? f.usbPrinter : "").trim();
  const groups = Object.fromEntries(
    Object.entries(f.vatGroups)
      .map(([rate, group]) => [rate, group.trim()] as const)
      .filter(([, group]) => group !== ""),
  );
  return withoutUndefined({
    transport: t,
    host: t === "tcp" && f.host.trim() ? f.host.trim() : undefined,
    port: t === "tcp" && Number.isFinite(port) && port !== 0 ? port : undefined,
    device: t !== "tcp" && device ? device : undefined,
    baud: t === "serial" && Number.isFinite(baud) && baud !== 0 ? baud : undefined,
    parity: t === "serial" ? f.parity : undefined,
    vendor: f.vendor.trim() || undefined,
    model: f.model.trim() || undefined,
    protocol: f.protocol || undefined,
    operator: Number.isFinite(operator) && operator !== 0 ? operator : 1,
    till: Number.isFinite(till) && till !== 0 ? till : 1,
    taxCode: f.taxCode.trim() || "1",
    department: Number.isFinite(department) ? department : 0,
    password: f.password === "" ? "9273" : f.password,
    vatGroups: groups,
    cardPayment: f.cardPayment.trim() || "1",
    creditPayment: f.creditPayment.trim() || undefined,
    codePage: f.codePage,
    lineWidth: f.lineWidth,
  });
}

