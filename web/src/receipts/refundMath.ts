// The refund's figures, as the native refund computes them.
import { refundLineAmount } from "../fiscal/refund";
import type { RefundableLine } from "../fiscal/types";
import { cents, type Cents } from "../platform/money";

/** Thousandths typed in a quantity field (a comma is a decimal point). */
export function typedMilli(text: string): number {
  const v = Number(String(text ?? "").trim().replace(",", "."));
  return Number.isFinite(v) ? Math.round(v * 1000) : 0;
}

export const leftMilli = (line: RefundableLine) => line.quantityMilli - line.refundedMilli;

export function refundTotal(lines: RefundableLine[], quantities: Record<number, string>): Cents {
  return lines.reduce((sum, line) => {
    const q = typedMilli(quantities[line.index] ?? "");
    return q > 0 ? cents(sum + refundLineAmount(line, Math.min(q, leftMilli(line)))) : sum;
  }, cents(0));
}

/** 5-cent rounding of a cash refund: −2 to +2; never for card or 2 cents or less. */
export function refundRounding(total: Cents, method: "CASH" | "CARD", on: boolean): Cents {
  if (!on || method !== "CASH" || total <= 2) return cents(0);
  return cents(Math.round(total / 5) * 5 - total);
}
