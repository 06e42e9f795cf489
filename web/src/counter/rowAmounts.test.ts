import { describe, expect, it } from "vitest";
import { rowAmounts } from "./CartRow";

// Half cents go up, and the line total is what is left of the rounded
// amount: the figures the journal's quote gives for the same line.
describe("a cart row's amounts", () => {
  it.each([
    ["10 % off 10.05", "1", "10", 10.05, { discountPrice: 1.01, total: 9.04 }],
    ["25 % off 2 × 1.15", "2", "25", 1.15, { discountPrice: 0.58, total: 1.72 }],
    ["half a unit of 4.35", "0.5", "0", 4.35, { discountPrice: 0, total: 2.18 }],
    ["no discount", "3", "0", 2.01, { discountPrice: 0, total: 6.03 }],
  ])("%s", (_name, quantity, discount, price, expected) => {
    expect(rowAmounts(quantity, discount, price)).toMatchObject(expected);
  });
});
