import { describe, expect, it } from "vitest";
import { counterAmounts } from "./amounts";
import { cents, toCents } from "../platform/money";
import { splitByLargestRemainder, spreadOrderDiscount } from "./money";

const line = (total: number, discountPrice = 0) => ({ total, discountPrice });

describe("the order discount spread over the lines of a cloud sale", () => {
  // [case, line totals, typed discount, mode]
  const cases: [string, number[], string, "amount" | "percent"][] = [
    ["one line", [19.3], "1.93", "amount"],
    ["two lines", [0.01, 0.02], "0.01", "amount"],
    ["three equal lines", [1, 1, 1], "1", "amount"],
    ["three lines, a third off", [10, 10, 10.01], "33.33", "percent"],
    ["seven lines", [0.99, 1.01, 2.5, 3.33, 0.07, 12.5, 4.44], "10", "percent"],
    ["seven lines, an odd amount", [1, 1, 1, 1, 1, 1, 1], "0.05", "amount"],
    ["a discount equal to the subtotal", [1.5, 2.25, 3], "6.75", "amount"],
    ["a discount of 100 %", [0.33, 0.33, 0.34], "100", "percent"],
  ];
  it.each(cases)("%s: the lines add up to the total shown", (_name, totals, typed, mode) => {
    const lines = totals.map((t) => line(t));
    const cartTotal = cents(totals.reduce((s, t) => s + toCents(t), 0));
    const shown = counterAmounts({ cartTotal, discountValue: typed, discountMode: mode, registered: false, quote: null, cardAmount: "0", fiveCentRounding: false });
    const spread = spreadOrderDiscount(lines, shown.orderDiscount, cartTotal);
    expect(spread.reduce((s, l) => s + toCents(l.total), 0)).toBe(shown.total);
    expect(spread.reduce((s, l) => s + toCents(l.discountPrice), 0)).toBe(shown.orderDiscount);
    for (const [i, l] of spread.entries()) {
      expect(toCents(l.total)).toBeGreaterThanOrEqual(0);
      expect(toCents(l.total)).toBeLessThanOrEqual(toCents(totals[i]));
      expect(l.total).toBe(toCents(l.total) / 100);
    }
  });

  it("three 1.00 lines with 1.00 off give 0.66, 0.67 and 0.67, and keep their own line discounts", () => {
    const spread = spreadOrderDiscount([line(1, 0.1), line(1), line(1)], cents(100), cents(300));
    expect(spread.map((l) => l.total)).toEqual([0.66, 0.67, 0.67]);
    expect(spread.map((l) => l.discountPrice)).toEqual([0.44, 0.33, 0.33]);
  });

  it("splits by largest remainder, ties to the earlier part, exactly beyond 2^53", () => {
    expect(splitByLargestRemainder(10, [1, 1, 1])).toEqual([4, 3, 3]);
    expect(splitByLargestRemainder(5, [1, 2, 3])).toEqual([1, 2, 2]);
    expect(splitByLargestRemainder(0, [1, 2])).toEqual([0, 0]);
    expect(splitByLargestRemainder(7, [0, 0])).toEqual([0, 0]);
    const big = 900_000_000_000;
    expect(splitByLargestRemainder(big, [big, big, big]).reduce((s, p) => s + p, 0)).toBe(big);
  });
});
