// The refund amount of a line, prorated exactly as the native refund does.
import type { RefundableLine } from "./types";

// a / b rounded half away from zero (b > 0), in exact integers.
function roundedShare(a: bigint, b: bigint): bigint {
  const twice = 2n * (a < 0n ? -a : a);
  const magnitude = (twice + b) / (2n * b);
  return a < 0n ? -magnitude : magnitude;
}

/**
 * Cents to refund for `q` more thousandths of `line`:
 * R(ttc × (refunded + q), sold) − R(ttc × refunded, sold). Refunding a line
 * in parts adds up exactly to its ttc. Products beyond 2^53 are exact (BigInt).
 */
export function refundLineAmount(
  line: Pick<RefundableLine, "ttc" | "quantityMilli" | "refundedMilli">,
  q: number | bigint,
): number {
  const sold = BigInt(line.quantityMilli);
  if (sold <= 0n) return 0;
  const ttc = BigInt(line.ttc);
  const done = BigInt(line.refundedMilli);
  return Number(roundedShare(ttc * (done + BigInt(q)), sold) - roundedShare(ttc * done, sold));
}
