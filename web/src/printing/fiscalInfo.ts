// Small helpers that other screens use: the stored fiscal data of a day-report
// line read back, and a VAT rate as the dialogs show it.
import type { ReceiptFiscalInfo } from "./receipt";

export { vatRateText } from "./escpos";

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
