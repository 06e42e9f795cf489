import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import {
  clearProducts,
  deleteProducts,
  filterByBranch,
  flattenCatalogue,
  loadProductsWithItems,
  replaceCatalogue,
  saveProductsWithItems,
  type CatalogueItem,
  type ProductWithItems,
} from "./db";
import { resetLocalDatabaseForTests, withDatabase } from "../platform/db/database";
import { applyProductPush } from "./push";
import { markUnitsSold, resetSoldUnitsForTests, unitSoldHere } from "./soldUnits";

let fake: FakeNative;

beforeEach(() => {
  resetLocalDatabaseForTests();
  resetSoldUnitsForTests();
  fake = installFakeNative({ ensure_db_file: () => "/data/marlune_sales.db", get_db_key: () => "cd".repeat(32) });
});

afterEach(() => fake.uninstall());

const phone: ProductWithItems = {
  product: { productID: "P1", name: "Phone", price: 300, branchID: "b1", categoryProductsCategoryID: "c-phones", vatRateBp: 1800 },
  productItems: [
    { productItemID: "i1", productID: "P1", status: "AVAILABLE", price: 320, color: "Red", size: "M", customNote: "boxed" },
    { productItemID: "i2", productID: "P1", status: "SOLD", serialNumber: "SN2" },
  ],
};
const cable: ProductWithItems = {
  product: { productID: "P2", name: "Cable", price: 5, inStock: 40, categoryID: "c-cables", barcode: "123" },
  productItems: [],
};

/** Makes inserts of one item id fail inside the database, mid-write. */
const refuseItem = (id: string) =>
  withDatabase((db) =>
    db.execute(
      `CREATE TRIGGER refuse BEFORE INSERT ON product_items WHEN NEW.productItemID = '${id}' BEGIN SELECT RAISE(ABORT, 'item refused'); END`,
    ),
  );

describe("the stored catalogue", () => {
  it("reads back what it saved: category ids, derived flags, NULL for missing fields, no item extras", async () => {
    await saveProductsWithItems([phone, cable]);
    const back = await loadProductsWithItems();
    expect(back.map((r) => r.product.productID)).toEqual(["P1", "P2"]);
    expect(back[0].product).toMatchObject({ categoryID: "c-phones", hasItems: 1, vatRateBp: 1800, barcode: null });
    expect(back[1].product).toMatchObject({ categoryID: "c-cables", hasItems: 0, inStock: 40 });
    expect(back[0].productItems.map((i) => i.productItemID)).toEqual(["i1", "i2"]);
    expect(back[0].productItems[0]).not.toHaveProperty("color");
    expect(flattenCatalogue(back).items[0]).toMatchObject({ displayName: "Phone", metadata: { color: undefined } });
  });

  it("writes record by record in effect: a product given twice keeps only its last items", async () => {
    const again = { product: { ...phone.product, price: 310 }, productItems: [{ productItemID: "i3", productID: "P1" }] };
    await saveProductsWithItems([phone, cable, again]);
    const back = await loadProductsWithItems();
    expect(back.map((r) => [r.product.productID, r.product.price, r.productItems.map((i) => i.productItemID)])).toEqual([
      ["P2", 5, []],
      ["P1", 310, ["i3"]],
    ]);
  });

  it("writes a large catalogue across statement chunks, in order", async () => {
    const records: ProductWithItems[] = Array.from({ length: 1500 }, (_, n) => ({
      product: { productID: `p${n}`, name: `Product ${n}`, price: n },
      productItems: n % 3 === 0 ? [{ productItemID: `p${n}-a`, productID: `p${n}` }, { productItemID: `p${n}-b`, productID: `p${n}` }] : [],
    }));
    await saveProductsWithItems(records);
    const back = await loadProductsWithItems();
    expect(back).toHaveLength(1500);
    expect(back.map((r) => r.product.productID)).toEqual(records.map((r) => r.product.productID));
    expect(flattenCatalogue(back).items).toHaveLength(1000 + 500 * 2);
  });

  it("writes nothing when any row fails, and a failed replace keeps the old catalogue", async () => {
    await saveProductsWithItems([cable]);
    await refuseItem("i2");
    await expect(saveProductsWithItems([phone])).rejects.toBe("item refused");
    await expect(replaceCatalogue([phone])).rejects.toBe("item refused");
    expect((await loadProductsWithItems()).map((r) => r.product.productID)).toEqual(["P2"]);
    await replaceCatalogue([{ ...phone, productItems: phone.productItems.slice(0, 1) }]);
    expect((await loadProductsWithItems()).map((r) => r.product.productID)).toEqual(["P1"]);
  });

  // Sold here, then given back: the cloud lists the unit AVAILABLE again.
  it.each<[string, (records: ProductWithItems[]) => Promise<void>]>([
    ["a catalogue load", (records) => replaceCatalogue(records)],
    ["a push", (records) => applyProductPush.EDITED_PRODUCT_ITEM(() => undefined, records)],
  ])("a unit this till sold is sellable again after %s that gives it AVAILABLE", async (_what, cloudGives) => {
    await saveProductsWithItems([phone]);
    await markUnitsSold(["i1"]);
    // A write of what was read before the sale keeps it sold.
    await saveProductsWithItems([phone]);
    expect((await loadProductsWithItems())[0].productItems[0].status).toBe("SOLD");
    await cloudGives([phone]);
    const back = await loadProductsWithItems();
    expect(back[0].productItems.map((i) => [i.productItemID, i.status])).toEqual([["i1", "AVAILABLE"], ["i2", "SOLD"]]);
    expect(flattenCatalogue(back).items[0]).toMatchObject({ id: "i1", status: "AVAILABLE", inStock: 1 });
    expect(unitSoldHere("i1")).toBe(false);
  });

  it("deletes products with their items, and clears everything", async () => {
    await saveProductsWithItems([phone, cable]);
    await deleteProducts([]);
    await deleteProducts(["P1", "P404"]);
    expect((await loadProductsWithItems()).map((r) => r.product.productID)).toEqual(["P2"]);
    expect(await withDatabase((db) => db.select("SELECT * FROM product_items"))).toEqual([]);
    await clearProducts();
    expect(await loadProductsWithItems()).toEqual([]);
  });
});

describe("flattening and the branch filter", () => {
  it("gives one entry per item, or one per product without items", () => {
    const { items } = flattenCatalogue([phone, cable]);
    expect(items).toEqual([
      {
        id: "i1",
        displayName: "Phone - (Red)",
        productID: "P1",
        categoryID: "c-phones",
        branchID: "b1",
        vatRateBp: 1800,
        unit: undefined,
        itemType: undefined,
        productItemID: "i1",
        name: "Phone",
        description: undefined,
        shortDescription: undefined,
        serialNumber: undefined,
        barcode: undefined,
        price: 320,
        inStock: 1,
        status: "AVAILABLE",
        metadata: { color: "Red", size: "M", weight: undefined, storage: undefined, customNote: "boxed" },
      },
      expect.objectContaining({ id: "i2", displayName: "Phone", price: 300, inStock: 0, serialNumber: "SN2" }),
      expect.objectContaining({ id: "P2", displayName: "Cable", name: "Cable", price: 5, inStock: 40, barcode: "123", categoryID: "c-cables" }),
    ]);
    expect(items[2]).not.toHaveProperty("productItemID");
    expect(flattenCatalogue([{ product: { productID: "bare" }, productItems: [] }]).items[0]).toMatchObject({
      displayName: "",
      name: "",
      price: 0,
      inStock: 0,
    });
  });

  const entries = [
    { id: "a", branchID: "b1" },
    { id: "b", branchID: "b2" },
    { id: "c", branchID: null },
    { id: "d" },
  ] as unknown as CatalogueItem[];
  it.each([
    ["b1", ["a", "c", "d"]],
    ["b2", ["b", "c", "d"]],
    ["NULL", ["a", "b", "c", "d"]],
    ["no-branch", ["a", "b", "c", "d"]],
    ["", ["a", "b", "c", "d"]],
    [undefined, ["a", "b", "c", "d"]],
  ])("filterByBranch(%j)", (branch, ids) => {
    expect(filterByBranch(entries, branch).map((e) => e.id)).toEqual(ids);
  });
});
