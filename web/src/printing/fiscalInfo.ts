// Small helpers that other screens use: the stored fiscal data of a day-report
// line read back, and a VAT rate as the dialogs show it.
import type { ReceiptFiscalInfo } from "./receipt";

import { vatRateText } from "./escpos";

export { vatRateText };

/** A VAT rate for a label: "18 % · Standard", or "18 %" once when the rate's own label is just its percentage. */
export function vatRateLabel(bp: number, label: string | undefined): string {
  const rate = vatRateText(bp);
  const own = (label ?? "").trim();
  return own && own.replace(/\s+/g, "") !== rate.replace(/\s+/g, "") ? `${rate} · ${own}` : rate;
}

export function parseReceiptFiscalInfo(text?: string | null): ReceiptFiscalInfo | undefined {
  if (!text) return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return undefined;
  const info = parsed as Partial<ReceiptFiscalInfo>;
  if (typeof info.ticketNo !== "string" || !Array.isArray(info.vat)) return undefined;
  return info as ReceiptFiscalInfo;
}
