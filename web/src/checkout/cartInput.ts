// What the counter's number fields take. A text refused here stays in its
// field with the reason under it, in the cashier's language, while the sale
// keeps the last value taken; leaving the field brings that value back. A
// comma is a decimal point, as in the refund dialog; the text kept uses the point.
import { cents, centsText, toUnits } from "../platform/money";

/** The most one amount field takes: 10 000 000.00, the cash movements' own ceiling. */
export const MAX_AMOUNT_CENTS = 1_000_000_000;
/** The journal's largest line quantity, in units. */
export const MAX_QUANTITY = 10_000;

export interface Refusal {
  key: string;
  options?: Record<string, unknown>;
}

export interface NumberRule {
  /** Decimals allowed; 0 for whole numbers. */
  decimals: number;
  /** The largest value taken. */
  max: number;
  /** Why a value above `max`, or a minus sign, is refused. */
  outOfRange: Refusal;
}

export const AMOUNT_RULE: NumberRule = {
  decimals: 2,
  max: toUnits(cents(MAX_AMOUNT_CENTS)),
  outOfRange: { key: "AmountOutOfRange", options: { amount: centsText(MAX_AMOUNT_CENTS) } },
};

/** A unit price: at most the journal's largest, 1 000 000.00. */
export const UNIT_PRICE_RULE: NumberRule = {
  decimals: 2,
  max: 1_000_000,
  outOfRange: { key: "AmountOutOfRange", options: { amount: (1_000_000).toFixed(2) } },
};

export const PERCENT_RULE: NumberRule = { decimals: 2, max: 100, outOfRange: { key: "DiscountPercentRange" } };

// Units counted in pieces: their quantity is a whole number.
const WHOLE_UNITS = new Set(["PC", "PCS", "EA", "CP", "PK", "SET", "XBX", "PAL"]);

/** Whether a line's unit takes a fraction (kilograms, litres, metres; a line without a unit, like a custom item). */
export function unitAllowsFraction(unit?: string | null): boolean {
  return !WHOLE_UNITS.has(String(unit ?? "").trim().toUpperCase());
}

const QUANTITY_RANGE: Refusal = { key: "QuantityOutOfRange", options: { n: MAX_QUANTITY } };
const WHOLE: Refusal = { key: "QuantityWholeUnits" };

/** Thousandths of a unit at most: the journal's quantity. Whole units are checked by `quantityProblem`. */
export const QUANTITY_RULE: NumberRule = { decimals: 3, max: MAX_QUANTITY, outOfRange: QUANTITY_RANGE };

/** The quantity a line takes, or why not: above 0; a whole number of 1 or more in units counted in pieces. */
export function quantityProblem(value: number, unit?: string | null): Refusal | undefined {
  if (!unitAllowsFraction(unit)) return Number.isInteger(value) && value >= 1 ? undefined : WHOLE;
  return value > 0 ? undefined : QUANTITY_RANGE;
}

/** The typed text as the field keeps it, or why it is refused. An empty text is taken (the field is being retyped). */
export function typedNumber(raw: string, rule: NumberRule): { text: string } | { refused: Refusal } {
  const text = raw.trim().replace(",", ".");
  if (text === "") return { text };
  if (text.startsWith("-")) return { refused: rule.outOfRange };
  if (!/^\d*\.?\d*$/.test(text)) return { refused: { key: "InputNumberOnly" } };
  const point = text.indexOf(".");
  if (point >= 0 && text.length - point - 1 > rule.decimals) return { refused: { key: "TooManyDecimals", options: { n: rule.decimals } } };
  if (numberOfText(text) > rule.max) return { refused: rule.outOfRange };
  return { text };
}

/** The value of a text `typedNumber` took ("" and "." count 0). */
export function numberOfText(text: string): number {
  const n = Number(text === "." ? "0" : text);
  return Number.isFinite(n) ? n : 0;
}

/** The value of a whole typed text the rule takes, or nothing (blank or refused). */
export function takenNumber(raw: string, rule: NumberRule): number | undefined {
  const typed = typedNumber(raw, rule);
  return "text" in typed && typed.text !== "" && typed.text !== "." ? numberOfText(typed.text) : undefined;
}
