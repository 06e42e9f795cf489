import { beforeEach, describe, expect, it } from "vitest";
import { dropHeldCart, holdCart, listHeldCarts, readHeldCarts, resumedCart } from "./heldCarts";
import type { CartLine } from "./draft";

const line = (total: number | undefined) => ({ lineId: "l", productID: "p", total }) as unknown as CartLine;

beforeEach(() => localStorage.clear());

describe("held carts", () => {
  it.each([
    ["absent", null],
    ["not JSON", "{oops"],
    ["an object, not a list", '{"id":"x"}'],
  ])("%s storage reads as no carts", (_n, raw) => {
    if (raw !== null) localStorage.setItem("marlune.heldSales", raw);
    expect(readHeldCarts()).toEqual([]);
  });

  it("holds new carts in front, totals missing line totals as 0, lists newest first and drops by id", () => {
    const a = holdCart("  Table 4 ", [line(2.5), line(undefined), line(10)]);
    expect(a).toMatchObject({ label: "Table 4", total: 12.5 });
    expect(a.id).toMatch(/^held-\d+-[0-9a-z]{6}$/);
    const b = holdCart("", [line(1)]);
    expect(b.label).not.toBe("");
    expect(readHeldCarts().map((c) => c.id)).toEqual([b.id, a.id]);
    localStorage.setItem(
      "marlune.heldSales",
      JSON.stringify([{ ...a, createdAt: "2026-01-01T00:00:00.000Z" }, { ...b, createdAt: "2026-02-01T00:00:00.000Z" }]),
    );
    expect(listHeldCarts().map((c) => c.id)).toEqual([b.id, a.id]);
    dropHeldCart(b.id);
    expect(readHeldCarts().map((c) => c.id)).toEqual([a.id]);
  });
});

describe("a held cart resumed", () => {
  it("comes back with its order discount and customer; one held before these were kept comes back without them", () => {
    const customer = { clientID: "c-1", ownerName: "Ana Krasniqi" };
    const held = holdCart("", [line(19.3)], { orderDiscount: { value: "10", mode: "percent" }, customer });
    expect(resumedCart(readHeldCarts()[0])).toMatchObject({ orderDiscount: { value: "10", mode: "percent" }, customer });
    const older = { id: held.id, label: held.label, createdAt: held.createdAt, total: 2, sales: [{ ...line(2), lineId: "" }] };
    localStorage.setItem("marlune.heldSales", JSON.stringify([older]));
    const resumed = resumedCart(readHeldCarts()[0]);
    expect(resumed).toMatchObject({ orderDiscount: { value: "", mode: "amount" }, customer: null });
    expect(resumed.lines[0].lineId).not.toBe("");
  });
});
