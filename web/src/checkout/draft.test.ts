import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CartLine, DraftLine, Quote, SaleDraft } from "./draft";
import { cents, type Cents } from "../platform/money";

// The quote stands in for the native arithmetic: gross minus the order
// discount, one VAT row. Enough to check what this module does with it.
const quoteCalls: SaleDraft[] = [];
vi.mock("../fiscal/commands", () => ({
  fiscalQuote: vi.fn(async (draft: SaleDraft): Promise<Quote> => {
    quoteCalls.push(draft);
    const gross = draft.lines.reduce((s, l) => s + Math.round((l.unitPrice * l.quantityMilli) / 1000), 0);
    const d = draft.orderDiscount;
    const off = d.type === "amount" ? d.cents : d.type === "percent" ? Math.round((gross * d.bp) / 10000) : 0;
    const ttc = gross - off;
    const c = (n: number) => n as Cents;
    return { lines: [], vat: [], ttc: c(ttc), ht: c(ttc), tva: c(0), discount: c(off) };
  }),
}));
vi.mock("../branches/db", () => ({ readSelectedBranch: () => ({ branchID: "b-1" }) }));

const {
  buildDraftLines,
  buildOrderDiscount,
  capOrderDiscount,
  cashRoundingOf,
  normalizeUnitCode,
  prepareSaleDraft,
  roundToFiveCents,
  toCents,
} = await import("./draft");

function cartLine(over: Partial<CartLine> = {}): CartLine {
  return {
    lineId: "l1",
    productID: "p1",
    productName: "Coffee",
    categoryID: "",
    barcode: "no-barcode",
    productItem: "",
    quantity: 1,
    itemPrice: 1,
    discount: 0,
    discountPrice: 0,
    total: 1,
    soldAt: "2026-12-16T10:00:00.000Z",
    vatRateBp: 1800,
    ...over,
  };
}

function line(price: number): DraftLine {
  return { productId: "p", label: "x", quantityMilli: 1000, unitPrice: cents(price), discount: { type: "none" }, vatBp: 1800 };
}

beforeEach(() => {
  quoteCalls.length = 0;
});

describe("draft lines", () => {
  it.each([
    ["80 characters cut to 72 code points", { productName: "a".repeat(80) }, { label: "a".repeat(72) }],
    ["astral character counts once", { productName: "\u{1F600}".repeat(73) }, { label: "\u{1F600}".repeat(72) }],
    ["no name nor id", { productName: "", productID: "" }, { label: "-", productId: "custom" }],
    ["rate 0 is a rate", { vatRateBp: 0 }, { vatBp: 0 }],
    ["no rate takes the default", { vatRateBp: undefined }, { vatBp: 800 }],
    ["fractions", { quantity: 1.5, itemPrice: 2.5, discount: 12.5 }, { quantityMilli: 1500, unitPrice: 250, discount: { type: "percent", bp: 1250 } }],
    ["zero discount", { discount: 0 }, { discount: { type: "none" } }],
    ["unit codes", { unit: " KG ", itemType: "kg" }, { unit: "KG" }],
  ])("%s", (_name, over, expected) => {
    const [draft] = buildDraftLines([cartLine(over as Partial<CartLine>)], 800);
    expect(draft).toMatchObject(expected);
  });

  it("drops empty optional fields and lower-case codes", () => {
    const [draft] = buildDraftLines([cartLine({ itemType: "ab" })]);
    expect(draft).not.toHaveProperty("categoryId");
    expect(draft).not.toHaveProperty("productItem");
    expect(draft).not.toHaveProperty("itemType");
  });

  it("fails VatMissing without line rate and default", () => {
    expect(() => buildDraftLines([cartLine({ vatRateBp: null })])).toThrow(expect.objectContaining({ code: "VatMissing" }));
  });

  it.each([
    [undefined, undefined],
    ["ABCDE", undefined],
    ["A B", undefined],
    ["C62", "C62"],
  ])("normalizeUnitCode(%s)", (input, out) => expect(normalizeUnitCode(input)).toBe(out));
});

describe("amounts", () => {
  it.each([
    ["percent", "150", { type: "percent", bp: 10000 }],
    ["percent", "-3", { type: "none" }],
    ["amount", "0", { type: "none" }],
    ["amount", "abc", { type: "none" }],
    ["amount", "50.00", { type: "amount", cents: 5000 }],
  ] as const)("buildOrderDiscount(%s, %s)", (mode, typed, out) => expect(buildOrderDiscount(mode, typed)).toEqual(out));

  it("caps an amount discount to the subtotal", () => {
    expect(capOrderDiscount({ type: "amount", cents: cents(5000) }, cents(3000))).toEqual({ type: "amount", cents: 3000 });
    expect(capOrderDiscount({ type: "percent", bp: 100 }, cents(3000))).toEqual({ type: "percent", bp: 100 });
  });

  it("converts to cents halves upward, also where binary floats fall short", () => {
    expect([toCents(1.005), toCents(2.675), toCents("abc"), toCents(12.3), toCents(-0.5)]).toEqual([101, 268, 0, 1230, -50]);
  });

  it("5-cent rounding never moves more than 2 cents and lands on a multiple of 5", () => {
    for (let total = 0; total < 2000; total++) {
      for (const card of [0, 100, total]) {
        const r = cashRoundingOf(cents(total), cents(card), true);
        const cash = total - Math.min(card, total);
        expect(Math.abs(r)).toBeLessThanOrEqual(2);
        if (cash > 2) expect((cash + r) % 5).toBe(0);
        else expect(r).toBe(0);
        expect(cashRoundingOf(cents(total), cents(card), false)).toBe(0);
      }
    }
    expect([roundToFiveCents(cents(1231)), roundToFiveCents(cents(1232)), roundToFiveCents(cents(1233))]).toEqual([1230, 1230, 1235]);
  });
});

describe("prepareSaleDraft", () => {
  const base = {
    clientRef: "ref-1",
    orderDiscount: { type: "none" } as const,
    card: cents(0),
    cashGiven: cents(0),
    shortfall: "none" as const,
    cashRounding: true,
  };

  it.each([
    ["1232 paid 1230 rounds down", 1232, 1230, -2, [{ method: "CASH", amount: 1230 }]],
    ["1232 paid exactly is not rounded", 1232, 1232, 0, [{ method: "CASH", amount: 1232 }]],
    ["1232 paid more rounds", 1232, 2000, -2, [{ method: "CASH", amount: 1230 }]],
    ["1233 paid 1235 rounds up", 1233, 1235, 2, [{ method: "CASH", amount: 1235 }]],
    ["1233 paid 1234 is not rounded", 1233, 1234, 0, [{ method: "CASH", amount: 1233 }]],
  ])("%s", async (_n, total, paid, rounding, payments) => {
    const { draft, quote } = await prepareSaleDraft({ ...base, lines: [line(total)], paid: cents(paid) });
    expect(draft.rounding).toBe(rounding);
    expect(draft.payments).toEqual(payments);
    expect(draft.expectedTotal).toBe(quote.ttc);
    expect(draft.branchId).toBe("b-1");
  });

  it("card covering the total is never rounded", async () => {
    const { draft } = await prepareSaleDraft({ ...base, lines: [line(1232)], paid: cents(1232), card: cents(1232) });
    expect(draft.rounding).toBe(0);
    expect(draft.payments).toEqual([{ method: "CARD", amount: 1232 }]);
  });

  it("shortfall as credit needs a customer and books the rest as CREDIT", async () => {
    const req = { ...base, lines: [line(10000)], paid: cents(4000), shortfall: "credit" as const };
    await expect(prepareSaleDraft(req)).rejects.toMatchObject({ code: "CustomerRequired" });
    const { draft } = await prepareSaleDraft({ ...req, customer: { name: " Ana " } });
    expect(draft.payments).toEqual([
      { method: "CASH", amount: 4000 },
      { method: "CREDIT", amount: 6000 },
    ]);
    expect(draft.customerName).toBe("Ana");
  });

  it("shortfall as discount of everything leaves no payment", async () => {
    const { draft, quote, cartTotal } = await prepareSaleDraft({ ...base, lines: [line(1000)], paid: cents(0), shortfall: "discount" });
    expect(draft.orderDiscount).toEqual({ type: "amount", cents: 1000 });
    expect(quote.ttc).toBe(0);
    expect(cartTotal).toBe(1000);
    expect(draft.payments).toEqual([]);
  });

  it("refuses short payment, empty and oversized carts before quoting", async () => {
    await expect(prepareSaleDraft({ ...base, lines: [line(1000)], paid: cents(500) })).rejects.toMatchObject({ code: "Underpaid" });
    quoteCalls.length = 0;
    await expect(prepareSaleDraft({ ...base, lines: [], paid: cents(0) })).rejects.toMatchObject({ code: "EmptyCart" });
    await expect(prepareSaleDraft({ ...base, lines: Array.from({ length: 91 }, () => line(1)), paid: cents(91) })).rejects.toMatchObject({
      code: "TooManyLines",
    });
    expect(quoteCalls).toHaveLength(0);
  });

  it("takes a cart of exactly 90 lines", async () => {
    const { draft } = await prepareSaleDraft({ ...base, cashRounding: false, lines: Array.from({ length: 90 }, () => line(1)), paid: cents(90) });
    expect(draft.lines).toHaveLength(90);
    expect(draft.payments).toEqual([{ method: "CASH", amount: 90 }]);
  });

  it.each([
    ["below the cash part is left out", 900, "left out"],
    ["exactly the cash part is kept", 1000, 1000],
    ["above the cash part is kept", 2000, 2000],
  ])("cash given %s", async (_name, given, kept) => {
    const { draft } = await prepareSaleDraft({ ...base, cashRounding: false, lines: [line(1000)], paid: cents(1000), cashGiven: cents(given) });
    expect("cashGiven" in draft ? draft.cashGiven : "left out").toBe(kept);
  });

  it("quotes twice, the second with the capped order discount", async () => {
    await prepareSaleDraft({ ...base, lines: [line(3000)], paid: cents(0), shortfall: "discount", orderDiscount: { type: "amount", cents: cents(5000) } });
    expect(quoteCalls[0].orderDiscount).toEqual({ type: "none" });
    expect(quoteCalls[1].orderDiscount).toEqual({ type: "amount", cents: 3000 });
  });
});
