import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { loadProductsWithItems, saveProductsWithItems, type ProductWithItems } from "./db";
import { resetLocalDatabaseForTests } from "../platform/db/database";
import { applyProductPush, type CatalogueAction, type PushMergeType } from "./push";

let fake: FakeNative;

beforeEach(() => {
  resetLocalDatabaseForTests();
  fake = installFakeNative({ ensure_db_file: () => "/data/marlune_sales.db", get_db_key: () => "ef".repeat(32) });
});

afterEach(() => fake.uninstall());

const item = (productItemID: string, productID: string, more: Record<string, unknown> = {}) => ({ productItemID, productID, ...more });

// Stored: a phone with two items, a cable without items, a case with one item.
const stored: ProductWithItems[] = [
  { product: { productID: "P1", name: "Phone", price: 300 }, productItems: [item("i1", "P1", { price: 320 }), item("i2", "P1")] },
  { product: { productID: "P2", name: "Cable", price: 5 }, productItems: [] },
  { product: { productID: "P3", name: "Case", price: 15 }, productItems: [item("i3", "P3", { status: "AVAILABLE" })] },
];

/** What the database holds, compactly: product id, price, item ids with prices. */
async function held() {
  return (await loadProductsWithItems()).map((r) => [
    r.product.productID,
    r.product.price,
    r.productItems.map((i) => `${i.productItemID}${i.price === null ? "" : `=${i.price}`}`).join(" "),
  ]);
}

const cases: {
  type: PushMergeType;
  incoming: ProductWithItems[];
  action: string;
  entries: string[];
  db: unknown[];
}[] = [
  {
    // Already known: the store gets a second entry, the database keeps one row.
    type: "NEW_PRODUCT",
    incoming: [{ product: { productID: "P2", name: "Cable", price: 6 }, productItems: [] }],
    action: "PRODUCTS/addProduct",
    entries: ["P2"],
    db: [["P1", 300, "i1=320 i2"], ["P3", 15, "i3"], ["P2", 6, ""]],
  },
  {
    type: "NEW_PRODUCT_ITEM",
    incoming: [
      { product: { productID: "P1", name: "Phone renamed", price: 1 }, productItems: [item("i4", "P1"), item("i1", "P1", { price: 999 })] },
      { product: { productID: "P9", name: "New", price: 2 }, productItems: [item("i9", "P9")] },
    ],
    action: "PRODUCTS/saveProductsList",
    entries: ["i4", "i1", "i2", "i9", "P2", "i3"],
    db: [["P2", 5, ""], ["P3", 15, "i3"], ["P1", 300, "i4 i1=320 i2"], ["P9", 2, "i9"]],
  },
  {
    type: "DELETED_PRODUCT",
    incoming: [{ product: { productID: "P2" }, productItems: [] }, { product: { productID: "P404" }, productItems: [] }],
    action: "PRODUCTS/saveProductsList",
    entries: ["i1", "i2", "i3"],
    db: [["P1", 300, "i1=320 i2"], ["P3", 15, "i3"]],
  },
  {
    type: "EDITED_PRODUCT",
    incoming: [
      { product: { productID: "P1", name: "Phone", price: 280 }, productItems: [] },
      { product: { productID: "P404", name: "Unknown" }, productItems: [] },
    ],
    action: "PRODUCTS/saveProductsList",
    entries: ["i1", "i2", "P2", "i3"],
    db: [["P1", 280, "i1=320 i2"], ["P2", 5, ""], ["P3", 15, "i3"]],
  },
  {
    type: "EDITED_PRODUCT_ITEM",
    incoming: [{ product: { productID: "P1" }, productItems: [item("i2", "P1", { price: 250 }), item("i77", "P1")] }],
    action: "PRODUCTS/saveProductsList",
    entries: ["i1", "i2", "P2", "i3"],
    db: [["P1", 300, "i1=320 i2=250"], ["P2", 5, ""], ["P3", 15, "i3"]],
  },
  {
    // The case loses its last item: it shows again as one product entry.
    type: "DELETED_PRODUCT_ITEM",
    incoming: [{ product: { productID: "P3" }, productItems: [item("i3", "P3")] }],
    action: "PRODUCTS/saveProductsList",
    entries: ["i1", "i2", "P2", "P3"],
    db: [["P1", 300, "i1=320 i2"], ["P2", 5, ""], ["P3", 15, ""]],
  },
];

describe("merges of pushed catalogue changes", () => {
  it.each(cases)("$type", async ({ type, incoming, action, entries, db }) => {
    await saveProductsWithItems(stored);
    const actions: CatalogueAction[] = [];
    await applyProductPush[type]((a) => actions.push(a), incoming);
    expect(actions.map((a) => a.type)).toEqual([action]);
    const list = actions[0].payload.products;
    expect(list.map((e) => e.id)).toEqual(entries);
    expect(await held()).toEqual(db);
  });

  it("keeps stored item values and product for new items, and prices a bare product at its own price", async () => {
    await saveProductsWithItems(stored);
    const actions: CatalogueAction[] = [];
    await applyProductPush.NEW_PRODUCT_ITEM((a) => actions.push(a), cases[1].incoming);
    await applyProductPush.DELETED_PRODUCT_ITEM((a) => actions.push(a), cases[5].incoming);
    const [merged, afterDelete] = actions.map((a) => a.payload.products);
    expect(merged.find((e) => e.id === "i1")).toMatchObject({ price: 320, name: "Phone" });
    expect(afterDelete.find((e) => e.id === "P3")).toMatchObject({ price: 15, displayName: "Case", inStock: 0 });
  });

  it("logs new products with their flattened entries", async () => {
    await applyProductPush.NEW_PRODUCT(() => undefined, cases[0].incoming);
    expect(fake.logs.map((l) => l.message.split(" | ")[0])).toEqual(["adding products", "added items"]);
  });
});
