// Money rules of the counter in integer cents.
import { cents, toCents, toUnits, type Cents } from "../platform/money";

/** `bp` basis points of `total` cents, halves upward, exactly at any size. */
export function percentOf(total: Cents, bp: number): Cents {
  const n = BigInt(total) * BigInt(bp);
  const [q, r] = [n / 10_000n, n % 10_000n];
  return cents(Number(r * 2n >= 10_000n ? q + 1n : q));
}

/**
 * Splits `total` cents over parts in proportion to `weights` (cents), by
 * largest remainder: the parts add up to `total` exactly. Ties go to the
 * earlier part. Products are taken in BigInt, so big carts split exactly.
 */
export function splitByLargestRemainder(total: number, weights: number[]): number[] {
  const sum = weights.reduce((s, w) => s + BigInt(Math.max(w, 0)), 0n);
  if (sum === 0n || total === 0) return weights.map(() => 0);
  const t = BigInt(total);
  const parts = weights.map((w) => {
    const n = t * BigInt(Math.max(w, 0));
    return { share: n / sum, rest: n % sum };
  });
  let left = t - parts.reduce((s, p) => s + p.share, 0n);
  const order = parts.map((_, i) => i).sort((a, b) => (parts[b].rest > parts[a].rest ? 1 : parts[b].rest < parts[a].rest ? -1 : a - b));
  for (const i of order) {
    if (left <= 0n) break;
    parts[i].share += 1n;
    left -= 1n;
  }
  return parts.map((p) => Number(p.share));
}

/**
 * Lines with the order discount spread over them in proportion to their totals
 * (the cloud road). The shares are whole cents that add up to the discount, so
 * the lines' totals add up to the total shown and paid.
 */
export function spreadOrderDiscount<L extends { total: number; discountPrice: number }>(lines: L[], discount: Cents, cartTotal: Cents): L[] {
  if (!(discount > 0 && cartTotal > 0)) return lines;
  // The lines keep currency units, as the cloud and the day report take them.
  const totals = lines.map((l) => toCents(l.total));
  const sum = totals.reduce((s, c) => s + Math.max(c, 0), 0);
  const shares = splitByLargestRemainder(Math.min(discount, sum), totals);
  return lines.map((line, i) => ({
    ...line,
    discountPrice: toUnits(cents(toCents(line.discountPrice) + shares[i])),
    total: toUnits(cents(totals[i] - shares[i])),
  }));
}
