// Money inside the front end is integer cents. Currency units appear only at
// the seams that speak them: the cloud's sale arguments, the offline queue,
// the shift totals and what a field shows or reads.
declare const centsBrand: unique symbol;
export type Cents = number & { readonly [centsBrand]: true };

function asNumber(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

/** Nearest integer, halves upward: the one rule for units to cents. */
function roundHalfUp(x: number): number {
  return Math.floor(x + 0.5);
}

/**
 * A decimal value times 10^digits as an integer, halves upward; not a number
 * counts 0. Scales through the decimal text, so 1.005 is 100.5 cents before
 * rounding and not 100.49999 as binary multiplication gives.
 */
export function scaledInteger(value: unknown, digits: 2 | 3): number {
  const n = asNumber(value);
  const viaText = Number(`${n}e${digits}`);
  return roundHalfUp(Number.isFinite(viaText) ? viaText : n * 10 ** digits);
}

/** An integer count of cents as such; a fraction is rounded halves upward. */
export function cents(n: number): Cents {
  return (Number.isInteger(n) ? n : roundHalfUp(n)) as Cents;
}

/** Currency units to integer cents (halves upward; not a number counts 0). */
export function toCents(value: unknown): Cents {
  return scaledInteger(value, 2) as Cents;
}

/** Cents as currency units, for a seam that takes units. */
export function toUnits(value: Cents): number {
  return value / 100;
}

/** The price of one of `quantity` units in currency units, a fraction of a cent kept; 0 without a quantity. */
export function unitPriceUnits(total: Cents, quantity: number): number {
  return quantity ? total / quantity / 100 : 0;
}

/**
 * Cents as units with exactly two decimals ("-3.05"), by integer arithmetic so
 * that no amount shows as "-0.00"; a bigint prints whole however large.
 */
export function centsText(amount: number | bigint): string {
  const c = typeof amount === "bigint" ? amount : BigInt(Number.isFinite(amount) ? Math.round(amount) : 0);
  const abs = c < 0n ? -c : c;
  return `${c < 0n ? "-" : ""}${abs / 100n}.${String(abs % 100n).padStart(2, "0")}`;
}
