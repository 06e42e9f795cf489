// The till's one printer configuration in browser storage, its validation,
// the printer kind it resolves to, and the first-run prompt.
import { logWarn } from "./platform";

export type Transport = "tcp" | "serial" | "system" | "usb";

export interface PrinterConfig {
  vendor?: string;
  model?: string;
  protocol?: string;
  transport: string;
  host?: string;
  port?: number;
  device?: string;
  baud?: number;
  parity?: string;
  operator: number;
  password: string;
  till: number;
  taxCode: string;
  department: number;
  vatGroups?: Record<string, string>;
  cardPayment?: string;
  creditPayment?: string;
  codePage?: string;
  lineWidth?: number;
}

export type PrinterKind = "escpos" | "datecs" | "datecs-isl" | "tremol" | "unsupported";

export const CONFIG_KEY = "marlune.fiscalConfig";
export const PROMPTED_KEY = "marlune.printerPrompted";

/**
 * Connection presets of this build (VITE_MARLUNE_PRINTER_*). None is set in
 * any build we make, so the default is transport "tcp" with nothing else.
 */
export const printerPresetSettings = [
  "VITE_MARLUNE_PRINTER_VENDOR",
  "VITE_MARLUNE_PRINTER_MODEL",
  "VITE_MARLUNE_PRINTER_PROTOCOL",
  "VITE_MARLUNE_PRINTER_PARITY",
  "VITE_MARLUNE_PRINTER_TRANSPORT",
  "VITE_MARLUNE_PRINTER_HOST",
  "VITE_MARLUNE_PRINTER_PORT",
  "VITE_MARLUNE_PRINTER_DEVICE",
  "VITE_MARLUNE_PRINTER_BAUD",
] as const;

function presets(): Partial<PrinterConfig> {
  const env: Record<string, string | undefined> = import.meta.env;
  const text = (key: string) => {
    const v = env[key]?.trim();
    return v ? v : undefined;
  };
  const num = (key: string) => {
    const v = text(key);
    return v !== undefined && Number.isFinite(Number(v)) ? Number(v) : undefined;
  };
  const out: Partial<PrinterConfig> = {
    vendor: text("VITE_MARLUNE_PRINTER_VENDOR"),
    model: text("VITE_MARLUNE_PRINTER_MODEL"),
    protocol: text("VITE_MARLUNE_PRINTER_PROTOCOL"),
    parity: text("VITE_MARLUNE_PRINTER_PARITY"),
    transport: text("VITE_MARLUNE_PRINTER_TRANSPORT"),
    host: text("VITE_MARLUNE_PRINTER_HOST"),
    port: num("VITE_MARLUNE_PRINTER_PORT"),
    device: text("VITE_MARLUNE_PRINTER_DEVICE"),
    baud: num("VITE_MARLUNE_PRINTER_BAUD"),
  };
  return withoutUndefined(out);
}

export function withoutUndefined<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, v]) => v !== undefined)) as T;
}

export const defaultPrinterConfig: Readonly<PrinterConfig> = Object.freeze({
  transport: "tcp",
  operator: 1,
  password: "9273",
  till: 1,
  taxCode: "1",
  department: 0,
  ...presets(),
});

export function normalizeTransport(transport: unknown): Transport {
  if (transport === "serial" || transport === "system" || transport === "usb") return transport;
  if (transport === "windows") return "system";
  return "tcp";
}

const ISL_MODELS = new Set(["DP-05", "DP-25", "DP-25+", "DP-35", "WP-50", "WP-50+", "FMP-350", "FP-550"]);
const FP_MODELS = new Set(["FP-700", "FP-700MX", "FP-700-MX", "FP-700X", "FP-950", "EP-2000", "EP-700", "EP-50"]);
const ESCPOS_VENDORS = new Set(["epson", "star", "bixolon", "custom", "bematech", "escpos", "generic", "auto"]);

const PROTOCOL_KIND: Record<string, PrinterKind> = {
  "datecs-fp": "datecs",
  "datecs-isl": "datecs-isl",
  "tremol-zfp": "tremol",
  escpos: "escpos",
};

export const KIND_PROTOCOL: Partial<Record<PrinterKind, string>> = {
  escpos: "escpos",
  datecs: "datecs-fp",
  "datecs-isl": "datecs-isl",
  tremol: "tremol-zfp",
};

export function isFiscalKind(kind: PrinterKind): boolean {
  return kind === "datecs" || kind === "datecs-isl" || kind === "tremol";
}

type KindInput = Pick<PrinterConfig, "transport" | "protocol" | "model" | "vendor"> | Partial<PrinterConfig>;

export function resolvePrinterKind(config: KindInput): PrinterKind {
  const transport = normalizeTransport(config.transport);
  if (transport === "system" || transport === "usb") return "escpos";
  const byProtocol = typeof config.protocol === "string" ? PROTOCOL_KIND[config.protocol] : undefined;
  if (byProtocol) return byProtocol;
  const model = typeof config.model === "string" ? config.model.toUpperCase().replace(/\s+/gu, "") : "";
  if (ISL_MODELS.has(model)) return "datecs-isl";
  if (FP_MODELS.has(model)) return "datecs";
  const vendor = typeof config.vendor === "string" ? config.vendor.trim().toLowerCase() : "";
  if (vendor === "datecs") return "datecs";
  if (vendor === "tremol") return "tremol";
  if (vendor === "" || ESCPOS_VENDORS.has(vendor)) return "escpos";
  return "unsupported";
}

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function numberOr(value: unknown, fallback: number): number {
  if (value === undefined || value === null) return fallback;
  const n = Number(value);
  return Number.isFinite(n) ? n : fallback;
}

export function validatePrinterConfig(config: Partial<PrinterConfig> | null | undefined): PrinterConfig | undefined {
  if (!config || typeof config !== "object") return undefined;
  const transport = normalizeTransport(config.transport);
  const common = {
    operator: numberOr(config.operator, 1),
    password: nonEmpty(config.password) ? config.password : "9273",
    till: numberOr(config.till, 1),
    taxCode: nonEmpty(config.taxCode) ? config.taxCode : "1",
    department: numberOr(config.department, 0),
    vatGroups: config.vatGroups,
    cardPayment: config.cardPayment,
    creditPayment: config.creditPayment,
    codePage: config.codePage,
    lineWidth: config.lineWidth,
  };
  const id = { vendor: config.vendor, model: config.model };
  if (transport === "tcp") {
    if (!nonEmpty(config.host) || !finite(config.port)) return undefined;
    return withoutUndefined({
      ...id,
      protocol: config.protocol,
      parity: config.parity,
      transport,
      host: config.host,
      port: config.port,
      ...common,
    });
  }
  if (transport === "system" || transport === "usb") {
    if (!nonEmpty(config.device)) return undefined;
    return withoutUndefined({ ...id, protocol: "escpos", transport, device: config.device, ...common });
  }
  if (!nonEmpty(config.device) || !finite(config.baud)) return undefined;
  return withoutUndefined({
    ...id,
    protocol: config.protocol,
    parity: config.parity,
    transport,
    device: config.device,
    baud: config.baud,
    ...common,
  });
}

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function readItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function readStoredConfig(): Partial<PrinterConfig> | undefined {
  const text = readItem(CONFIG_KEY);
  if (!text) return undefined;
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Partial<PrinterConfig>) : undefined;
  } catch {
    return undefined;
  }
}

export function storedOrDefaultPrinterConfig(): PrinterConfig {
  return (readStoredConfig() as PrinterConfig | undefined) ?? { ...defaultPrinterConfig };
}

// Not loaded (undefined), loaded with nothing (null), or loaded.
let cache: PrinterConfig | null | undefined;

export function loadEffectivePrinterConfig(): PrinterConfig | undefined {
  if (cache !== undefined) return cache ?? undefined;
  const stored = readStoredConfig();
  const effective =
    (stored ? validatePrinterConfig({ ...defaultPrinterConfig, ...stored }) : undefined) ??
    validatePrinterConfig(defaultPrinterConfig);
  cache = effective ?? null;
  return effective;
}

/** Fills the cache at start-up; the start does not wait for it. Never rejects. */
export async function initPrinterConfig(): Promise<void> {
  try {
    loadEffectivePrinterConfig();
  } catch (error) {
    logWarn("Failed to initialize fiscal printer", error);
  }
}

export function savePrinterConfig(config: PrinterConfig): void {
  try {
    const store = storage();
    if (!store) throw new Error("browser storage unavailable");
    store.setItem(CONFIG_KEY, JSON.stringify(config));
  } catch (error) {
    logWarn("Failed to persist fiscal config", error);
  }
  cache = undefined;
}

export function resetPrinterConfig(): void {
  try {
    storage()?.removeItem(CONFIG_KEY);
  } catch {
    // the next read finds whatever is left; nothing to do here
  }
  cache = undefined;
}

export function shouldPromptPrinterSetup(): boolean {
  if (readItem(PROMPTED_KEY)) return false;
  return readStoredConfig() === undefined && validatePrinterConfig(defaultPrinterConfig) === undefined;
}

export function markPrinterPrompted(): void {
  try {
    storage()?.setItem(PROMPTED_KEY, "1");
  } catch {
    // offered again next time at worst
  }
}
