import { describe, expect, it } from "vitest";
import type { CatalogueItem } from "../platform/store";
import { entryEndingBurst, entryOfCode } from "./scanCodes";

const entry = (id: string, fields: Partial<CatalogueItem>) => ({ id, productID: id, name: id, displayName: id, price: 1, inStock: 1, ...fields }) as CatalogueItem;
// Two units of one phone model share its barcode; the first is sold.
const PHONE = "3830001000042";
const sold = entry("phone-809", { productItemID: "i1", barcode: PHONE, serialNumber: "IMEI-809", status: "SOLD" });
const available = entry("phone-817", { productItemID: "i2", barcode: PHONE, serialNumber: "IMEI-817", status: "AVAILABLE" });
const bread = entry("bread", { barcode: "3830001000011" });
const tea = entry("tea", { barcode: "1000011" });

describe("the entry a scanned code names", () => {
  it.each<[string, CatalogueItem[], string, string | undefined]>([
    ["a barcode names its first unit still available", [sold, available], PHONE, "phone-817"],
    ["with every unit sold, its first entry", [sold, { ...available, status: "SOLD" }], PHONE, "phone-809"],
    ["a serial number names its own unit, sold or not", [sold, available], "IMEI-809", "phone-809"],
    ["a product without units by its barcode", [bread, sold], "3830001000011", "bread"],
    ["an unknown code nothing", [bread, sold], "999", undefined],
  ])("%s", (_name, catalogue, code, id) => {
    expect(entryOfCode(catalogue, code)?.id).toBe(id);
  });

  it.each<[string, string, [string, number] | undefined]>([
    ["a whole code", "3830001000011", ["bread", 13]],
    ["typed keys before a code: its longest trailing code", "303830001000011", ["bread", 13]],
    ["a shorter trailing code when no longer one fits", "30771000011", ["tea", 7]],
    ["a serial number after typed keys", "5IMEI-817", ["phone-817", 8]],
    ["a trailing part shorter than a code is none", "30" + "0011", undefined],
    ["no trailing code", "3038300010000", undefined],
  ])("bursts: %s", (_name, burst, expected) => {
    const found = entryEndingBurst([bread, tea, sold, available, entry("short", { barcode: "011" })], burst);
    expect(found && [found.entry.id, found.length]).toEqual(expected);
  });
});
