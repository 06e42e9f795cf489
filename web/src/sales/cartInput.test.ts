import { describe, expect, it } from "vitest";
import { AMOUNT_RULE, PERCENT_RULE, quantityProblem, quantityRule, typedNumber } from "./cartInput";

describe("what the counter's number fields take", () => {
  const kg = quantityRule("kg");
  const pc = quantityRule("pc");
  it.each<[string, string, Parameters<typeof typedNumber>[1], string | { key: string }]>([
    ["a comma is a decimal point", "1,5", kg, "1.5"],
    ["a point in progress", "2.", AMOUNT_RULE, "2."],
    ["an empty field while retyped", "", pc, ""],
    ["three decimals of a kilogram", "0,125", kg, "0.125"],
    ["four decimals", "0.1255", kg, { key: "TooManyDecimals" }],
    ["a fraction of a piece", "1,5", pc, { key: "QuantityWholeUnits" }],
    ["a negative quantity", "-1", kg, { key: "QuantityOutOfRange" }],
    ["beyond the journal's quantity", "10001", pc, { key: "QuantityOutOfRange" }],
    ["a line discount of 100 %", "100", PERCENT_RULE, "100"],
    ["a line discount of 150 %", "150", PERCENT_RULE, { key: "DiscountPercentRange" }],
    ["the ceiling of an amount", "10000000.00", AMOUNT_RULE, "10000000.00"],
    ["beyond the ceiling", "99999999999", AMOUNT_RULE, { key: "AmountOutOfRange" }],
    ["a negative amount", "-5", AMOUNT_RULE, { key: "AmountOutOfRange" }],
    ["three decimals of money", "1.005", AMOUNT_RULE, { key: "TooManyDecimals" }],
    ["letters", "12a", AMOUNT_RULE, { key: "InputNumberOnly" }],
    ["an exponent", "1e5", AMOUNT_RULE, { key: "InputNumberOnly" }],
    ["two separators", "1,5,0", AMOUNT_RULE, { key: "InputNumberOnly" }],
  ])("%s: %s", (_name, typed, rule, expected) => {
    const answer = typedNumber(typed, rule);
    if (typeof expected === "string") expect(answer).toEqual({ text: expected });
    else expect(answer).toMatchObject({ refused: expected });
  });

  it.each<[number, string | undefined, string | undefined]>([
    [1, "pc", undefined],
    [0.5, "pc", "QuantityWholeUnits"],
    [0.5, "kg", undefined],
    [0, "kg", "QuantityOutOfRange"],
    [0.5, undefined, undefined],
  ])("a quantity of %s %s: %s", (value, unit, key) => {
    expect(quantityProblem(value, unit)?.key).toBe(key);
  });
});
