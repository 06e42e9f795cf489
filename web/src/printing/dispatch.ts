// Where a receipt goes: composed as ESC/POS bytes for a receipt printer, or
// handed as items and payments to a fiscal printer that prints it itself.
import { invoke } from "../platform/native";
import { cents, toUnits } from "../platform/money";
import {
  isFiscalKind,
  loadEffectivePrinterConfig,
  printerPresetSettings,
  resolvePrinterKind,
  withoutUndefined,
  type PrinterConfig,
  type PrinterKind,
} from "./config";
import { connectionArgs } from "./devices";
import { couponReceiptLayout, plainReceiptLayout } from "./layouts";
import { logError, logWarn } from "./platform";
import type { PrintableReceipt, ReceiptBusiness, ReceiptLabels } from "./receipt";

export interface PrintResult {
  printed: boolean;
  reason?: string;
  detail?: string;
}

export interface FiscalPrinterItem {
  name: string;
  quantity: number;
  price: number;
  discount_percent?: number;
  tax_code?: string;
}

export interface FiscalPrinterPayment {
  mode: string;
  amount: number;
}

export type FiscalPrinterReceipt =
  | { items: FiscalPrinterItem[]; payments: FiscalPrinterPayment[] }
  | { reason: string; detail?: string };

const CASH_TYPE: Partial<Record<PrinterKind, string>> = { datecs: "0", "datecs-isl": "P", tremol: "0" };
const CREDIT_TYPE: Partial<Record<PrinterKind, string>> = { "datecs-isl": "N", tremol: "3" };

const trimmedText = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export function toFiscalPrinterReceipt(
  receipt: PrintableReceipt,
  config: PrinterConfig,
  kind: PrinterKind,
): FiscalPrinterReceipt {
  const groups = config.vatGroups ?? {};
  const withGroups = Object.values(groups).some((g) => trimmedText(g) !== "");
  const rates: number[] = [];
  for (const line of receipt.sales) {
    const rate = line.vatRateBp;
    if (rate !== undefined && rate !== null && !rates.includes(rate)) rates.push(rate);
  }
  if (!withGroups && rates.length > 1) return { reason: "vat_group_missing", detail: rates.join(",") };

  const items: FiscalPrinterItem[] = [];
  for (const line of receipt.sales) {
    const rate = line.vatRateBp;
    let taxCode: string | undefined;
    if (withGroups && rate !== undefined && rate !== null) {
      taxCode = trimmedText(groups[String(rate)]);
      if (!taxCode) return { reason: "vat_group_missing", detail: String(rate) };
    }
    const quantity = line.quantity ? line.quantity : 1;
    const percent = line.discount > 0 ? line.discount : undefined;
    // With a discount percent the printer takes the discount off itself, so
    // it gets the price before discount; without one, the line's own amount.
    const amount = percent !== undefined ? line.total + (line.discountPrice || 0) : line.total;
    const price = line.itemPrice ?? (amount !== 0 ? amount / quantity : 0);
    items.push(
      withoutUndefined({
        name: line.productName ?? line.productID,
        quantity,
        price,
        discount_percent: percent,
        tax_code: taxCode,
      }),
    );
  }

  const payments: FiscalPrinterPayment[] = [];
  let cash = 0;
  for (const p of receipt.fiscal?.payments ?? []) {
    if (p.method === "CASH") {
      cash += p.amount;
    } else if (p.method === "CARD") {
      payments.push({ mode: trimmedText(config.cardPayment) || "1", amount: toUnits(cents(p.amount)) });
    } else if (p.method === "CREDIT") {
      const mode = trimmedText(config.creditPayment) || CREDIT_TYPE[kind];
      if (!mode) return { reason: "credit_payment_missing" };
      payments.push({ mode, amount: toUnits(cents(p.amount)) });
    }
  }
  // One cash payment, last: the cash handed over, change included once.
  if (cash > 0) payments.push({ mode: CASH_TYPE[kind] ?? "0", amount: toUnits(cents(cash + (receipt.fiscal?.change ?? 0))) });
  return { items, payments };
}

function base64Of(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

const NOT_FOUND_WORDS = ["connect", "refused", "not found", "timed out", "unreachable", "missing"];

export async function PrintDispatcher(
  receipt: PrintableReceipt,
  labels: ReceiptLabels,
  business?: ReceiptBusiness | null,
): Promise<PrintResult> {
  let kind: PrinterKind = "unsupported";
  try {
    const config = loadEffectivePrinterConfig();
    if (!config) {
      logWarn(`Fiscal printer config missing (${printerPresetSettings.join(", ")})`);
      return { printed: false, reason: "config_missing" };
    }
    kind = resolvePrinterKind(config);
    if (kind === "unsupported") {
      logWarn("Unsupported fiscal printer — no driver for this configuration", {
        vendor: config.vendor,
        model: config.model,
      });
      return { printed: false, reason: "unsupported_printer" };
    }
    const fiscal = receipt.fiscal;
    if (isFiscalKind(kind)) {
      if (fiscal?.atk) return { printed: false, reason: "unsupported_printer" };
      if (fiscal?.duplicateNo !== undefined && fiscal.duplicateNo !== null) {
        return { printed: false, reason: "duplicate_on_fiscal_printer" };
      }
      if (fiscal?.creditNoteFor !== undefined && fiscal.creditNoteFor !== null) {
        return { printed: false, reason: "refund_on_fiscal_printer" };
      }
      const mapped = toFiscalPrinterReceipt(receipt, config, kind);
      if ("reason" in mapped) {
        logWarn("Fiscal receipt not printed", { reason: mapped.reason, detail: mapped.detail });
        return withoutUndefined({ printed: false, reason: mapped.reason, detail: mapped.detail });
      }
      const args = {
        ...connectionArgs(config),
        operator: config.operator,
        password: config.password,
        till: config.till,
        tax_code: config.taxCode,
        department: config.department,
        items: mapped.items,
        total: receipt.total,
        amount_paid: receipt.amountGiven > 0 ? receipt.amountGiven : receipt.amountPaid,
        payments: mapped.payments,
      };
      if (kind === "datecs") await invoke("datecs_fiscal_print", { args });
      else await invoke("fiscal_device_print", { protocol: kind === "tremol" ? "tremol-zfp" : "datecs-isl", args });
      return { printed: true };
    }
    const bytes = fiscal?.atk
      ? couponReceiptLayout(receipt, config, business)
      : plainReceiptLayout(receipt, config, labels, business);
    await invoke("fiscal_print", { ...connectionArgs(config), base64: base64Of(bytes) });
    return { printed: true };
  } catch (error) {
    logError("Failed to print fiscal bill", error);
    const text = error instanceof Error ? error.message : String(error);
    if (isFiscalKind(kind)) return { printed: false, reason: "fiscal_device_error", detail: text };
    const lower = text.toLowerCase();
    return { printed: false, reason: NOT_FOUND_WORDS.some((w) => lower.includes(w)) ? "printer_not_found" : "print_failed" };
  }
}

/** The fixed test receipt: two items of 1.00, 5.00 cash given. */
export function testReceipt(): PrintableReceipt {
  const now = new Date().toISOString();
  const item = (n: 1 | 2) => ({
    categoryID: "TEST",
    productID: `TEST-${n}`,
    productName: n === 1 ? "Test item A" : "Test item B",
    barcode: n === 1 ? "TEST-A" : "TEST-B",
    quantity: n,
    itemPrice: n === 1 ? 1 : 0.5,
    total: 1,
    discount: 0,
    discountPrice: 0,
    soldAt: now,
  });
  return { sales: [item(1), item(2)], total: 2, amountPaid: 2, amountGiven: 5, storeDebt: false, clientName: "", date: now };
}

export function printTestReceipt(labels: ReceiptLabels, business?: ReceiptBusiness | null): Promise<PrintResult> {
  return PrintDispatcher(testReceipt(), labels, business);
}

const REASON_KEYS: Record<string, string> = {
  config_missing: "PrinterNotConfigured",
  printer_not_found: "PrinterNotFound",
  unsupported_printer: "PrinterUnsupported",
  vat_group_missing: "PrinterVatGroupMissing",
  credit_payment_missing: "PrinterCreditPaymentMissing",
  duplicate_on_fiscal_printer: "PrinterDuplicateOnFiscal",
  refund_on_fiscal_printer: "PrinterRefundOnFiscal",
  fiscal_device_error: "FiscalDeviceError",
};

export function printReasonKey(reason: string | undefined): string {
  return (reason !== undefined && Object.prototype.hasOwnProperty.call(REASON_KEYS, reason) && REASON_KEYS[reason]) || "PrintFailed";
}
