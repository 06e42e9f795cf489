import { describe, expect, it } from "vitest";
import { AMOUNT_RULE, PERCENT_RULE, QUANTITY_RULE, quantityProblem, typedNumber } from "./cartInput";

describe("what the counter's number fields take", () => {
  it.each<[string, string, Parameters<typeof typedNumber>[1], string | { key: string }]>([
    ["a comma is a decimal point", "1,5", QUANTITY_RULE, "1.5"],
    ["a point in progress", "2.", AMOUNT_RULE, "2."],
    ["an empty field while retyped", "", QUANTITY_RULE, ""],
    ["three decimals of a kilogram", "0,125", QUANTITY_RULE, "0.125"],
    ["four decimals", "0.1255", QUANTITY_RULE, { key: "TooManyDecimals" }],
    ["a negative quantity", "-1", QUANTITY_RULE, { key: "QuantityOutOfRange" }],
    ["beyond the journal's quantity", "10001", QUANTITY_RULE, { key: "QuantityOutOfRange" }],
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
    [1.5, "PC", "QuantityWholeUnits"],
    [0.5, "kg", undefined],
    [0, "kg", "QuantityOutOfRange"],
    [0.5, undefined, undefined],
  ])("a quantity of %s %s: %s", (value, unit, key) => {
    expect(quantityProblem(value, unit)?.key).toBe(key);
  });
});
