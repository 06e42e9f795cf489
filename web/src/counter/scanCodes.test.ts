import { describe, expect, it } from "vitest";
import type { CatalogueItem } from "../platform/store";
import { entryOfCode } from "./scanCodes";

const entry = (id: string, fields: Partial<CatalogueItem>) => ({ id, productID: id, name: id, displayName: id, price: 1, inStock: 1, ...fields }) as CatalogueItem;
// Two units of one phone model share its barcode; the first is sold.
const PHONE = "3830001000042";
const sold = entry("phone-809", { productItemID: "i1", barcode: PHONE, serialNumber: "IMEI-809", status: "SOLD" });
const available = entry("phone-817", { productItemID: "i2", barcode: PHONE, serialNumber: "IMEI-817", status: "AVAILABLE" });
const bread = entry("bread", { barcode: "3830001000011" });

const IN_CART = new Set(["i2"]);
const second = entry("phone-823", { productItemID: "i3", barcode: PHONE, serialNumber: "IMEI-823", status: "AVAILABLE" });

describe("the entry a scanned code names", () => {
  // The entry named, and the refusal when it is not to be added.
  it.each<[string, CatalogueItem[], string, ReadonlySet<string>, [string, string?] | undefined]>([
    ["a barcode names its first unit still available", [sold, available], PHONE, new Set(), ["phone-817"]],
    ["a barcode skips the units in the cart", [sold, available, second], PHONE, IN_CART, ["phone-823"]],
    ["every unit sold or in the cart: nothing to add", [sold, available], PHONE, IN_CART, ["phone-809", "NoUnitLeft"]],
    ["every unit sold: nothing to add", [sold, { ...available, status: "SOLD" }], PHONE, new Set(), ["phone-809", "NoUnitLeft"]],
    ["a serial number names its own unit", [sold, available], "IMEI-817", new Set(), ["phone-817"]],
    ["a serial number of a sold unit is refused", [sold, available], "IMEI-809", new Set(), ["phone-809", "UnitSold"]],
    ["a serial number of a unit in the cart is refused", [sold, available, second], "IMEI-817", IN_CART, ["phone-817", "UnitInCart"]],
    ["a product without units by its barcode", [bread, sold], "3830001000011", IN_CART, ["bread"]],
    ["an unknown code nothing", [bread, sold], "999", IN_CART, undefined],
  ])("%s", (_name, catalogue, code, inCart, expected) => {
    const found = entryOfCode(catalogue, code, inCart);
    expect(found && [found.entry.id, found.refusal].filter(Boolean)).toEqual(expected);
  });
});
