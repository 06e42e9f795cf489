// Wrappers of the native device commands. They call the seam directly, so a
// failure arrives as the native error text; none of them throws.
import { invoke } from "../platform/native";
import { resolvePrinterKind, storedOrDefaultPrinterConfig, validatePrinterConfig, withoutUndefined, type PrinterConfig } from "./config";
import { logWarn } from "./platform";

export interface PortInfo {
  device: string;
  vendor?: string | null;
  model?: string | null;
  usb: boolean;
  label?: string | null;
}

export interface SystemPrinter {
  name: string;
  driver: string;
  port: string;
  receipt: boolean;
  offline: boolean;
}

export interface UsbPrinter {
  id: string;
  vendor_id: number;
  product_id: number;
  label: string;
}

export interface DiagnosticSample {
  baud: number;
  query: string;
  response_hex: string;
}

export interface PrinterDiagnostic {
  device: string;
  vid?: number | null;
  pid?: number | null;
  manufacturer?: string | null;
  product?: string | null;
  serial_number?: string | null;
  samples: DiagnosticSample[];
}

export interface FiscalAutoConfig {
  vendor?: string | null;
  model?: string | null;
  protocol?: string | null;
  transport: string;
  host?: string | null;
  port?: number | null;
  device?: string | null;
  baud?: number | null;
  parity?: string | null;
}

/** The connection fields as the device commands take them. */
export function connectionArgs(c: Partial<PrinterConfig>): Record<string, unknown> {
  return withoutUndefined({
    transport: c.transport,
    host: c.host,
    port: c.port,
    device: c.device,
    baud: c.baud,
    parity: c.parity,
    vendor: c.vendor,
    model: c.model,
  });
}

export async function detectConfiguredPrinter(config: PrinterConfig): Promise<boolean> {
  try {
    const kind = resolvePrinterKind(config);
    const args = connectionArgs(config);
    switch (kind) {
      case "datecs":
        return (await invoke<boolean>("datecs_fiscal_detect", args)) === true;
      case "tremol":
      case "datecs-isl":
        return (
          (await invoke<boolean>("fiscal_device_detect", {
            ...args,
            protocol: kind === "tremol" ? "tremol-zfp" : "datecs-isl",
          })) === true
        );
      case "escpos":
        return (await invoke<boolean>("fiscal_detect", args)) === true;
      default:
        return false;
    }
  } catch {
    return false;
  }
}

export async function testPrinterConnection(config: Partial<PrinterConfig>): Promise<boolean> {
  const valid = validatePrinterConfig(config);
  return valid ? detectConfiguredPrinter(valid) : false;
}

async function listOf<T>(cmd: string, warning: string, args?: Record<string, unknown>): Promise<T[]> {
  try {
    const list = await invoke<T[]>(cmd, args);
    return Array.isArray(list) ? list : [];
  } catch (error) {
    logWarn(warning, error);
    return [];
  }
}

export const listSerialPorts = () => listOf<PortInfo>("fiscal_list_ports", "Failed to list serial ports");
export const listInstalledPrinters = () =>
  listOf<SystemPrinter>("fiscal_list_printers", "Failed to list installed printers");
export const listUsbPrinters = () => listOf<UsbPrinter>("fiscal_list_usb_printers", "Failed to list USB printers");

export function runPrinterDiagnostics(device?: string): Promise<PrinterDiagnostic[]> {
  return listOf<PrinterDiagnostic>("fiscal_diagnose", "Fiscal diagnose failed", {
    args: withoutUndefined({ device: device || undefined }),
  });
}

export async function autoDetectPrinter(config?: Partial<PrinterConfig>): Promise<FiscalAutoConfig | undefined> {
  const c = config ?? storedOrDefaultPrinterConfig();
  try {
    const found = await invoke<FiscalAutoConfig | null>("fiscal_auto_detect", {
      args: withoutUndefined({ transport: c.transport, host: c.host, port: c.port, device: c.device, baud: c.baud }),
    });
    return found ?? undefined;
  } catch (error) {
    logWarn("Fiscal auto-detect failed", error);
    return undefined;
  }
}
