// The catalogue cache: products with their items in the local database, and
// the flat list of sellable entries that the store and the counter hold.
import { inTransaction, withDatabase, type Database, type SqlValue, type TxId } from "../platform/db/database";
import { deleteWhereIn, insertOrReplaceRows, readAllRows, sqlValue } from "../platform/db/rows";
import { PRODUCT_COLUMNS, PRODUCT_ITEM_COLUMNS } from "../platform/db/schema";
import { isNoBranch } from "../branches/branchIds";
import { cloudGaveStatusOf, unitSoldHere } from "./soldUnits";

type Text = string | null | undefined;
type Num = number | null | undefined;

export type { CatalogueItem, CatalogueItemMetadata } from "../platform/records";
import type { CatalogueItem } from "../platform/records";

/** A product as the cloud gives it (category id as categoryProductsCategoryID) or as stored. */
export interface Product {
  productID: string;
  profileID?: Text;
  adminID?: Text;
  name?: Text;
  branchID?: Text;
  serialNumber?: Text;
  barcode?: Text;
  discountType?: Text;
  discountValue?: Num;
  subcategory?: Text;
  category?: Text;
  categoryProductsCategoryID?: Text;
  categoryID?: Text;
  inStock?: Num;
  price?: Num;
  unit?: Text;
  shortDescription?: Text;
  description?: Text;
  hasItems?: number | boolean | null;
  vatRateBp?: Num;
  itemType?: Text;
}

export interface ProductItem {
  productItemID: string;
  productID?: Text;
  serialNumber?: Text;
  barcode?: Text;
  status?: Text;
  price?: Num;
  soldAt?: Text;
  saleID?: Text;
  // Not stored: lost when the catalogue is read back.
  color?: Text;
  size?: Text;
  weight?: Text;
  storage?: Text;
  customNote?: Text;
}

export interface ProductWithItems {
  product: Product;
  productItems: ProductItem[];
}

const categoryOf = (p: Product): Text => p.categoryProductsCategoryID ?? p.categoryID;

function productRow(record: ProductWithItems): SqlValue[] {
  const p = record.product;
  const items = record.productItems ?? [];
  const values: Record<(typeof PRODUCT_COLUMNS)[number], unknown> = {
    productID: p.productID,
    profileID: p.profileID,
    adminID: p.adminID,
    name: p.name,
    branchID: p.branchID,
    serialNumber: p.serialNumber,
    barcode: p.barcode,
    discountType: p.discountType,
    discountValue: p.discountValue,
    subcategory: p.subcategory,
    category: p.category,
    categoryID: categoryOf(p),
    inStock: p.inStock,
    price: p.price,
    unit: p.unit,
    shortDescription: p.shortDescription,
    description: p.description,
    hasItems: p.hasItems ?? (items.length > 0 ? 1 : 0),
    vatRateBp: p.vatRateBp,
    itemType: p.itemType,
  };
  return PRODUCT_COLUMNS.map((c) => sqlValue(values[c]));
}

function itemRow(item: ProductItem, productID: string): SqlValue[] {
  const values: Record<(typeof PRODUCT_ITEM_COLUMNS)[number], unknown> = {
    productItemID: item.productItemID,
    productID: item.productID ?? productID,
    serialNumber: item.serialNumber,
    barcode: item.barcode,
    // A merge that read the catalogue before a sale wrote its units back unsold.
    status: unitSoldHere(item.productItemID) ? "SOLD" : item.status,
    price: item.price,
    soldAt: item.soldAt,
    saleID: item.saleID,
  };
  return PRODUCT_ITEM_COLUMNS.map((c) => sqlValue(values[c]));
}

/**
 * Writes records as if each were: replace the product, delete its stored
 * items, insert its items, one after another. Consecutive records are
 * batched; a record whose delete would remove an item that an earlier
 * record of the batch inserted (a product given twice) starts a new batch,
 * so the outcome is the same as record by record.
 */
async function writeRecords(db: Database, records: ProductWithItems[], txId: TxId): Promise<void> {
  let products: SqlValue[][] = [];
  let owners: string[] = [];
  let items: SqlValue[][] = [];
  let itemOwners = new Set<SqlValue>();
  const flush = async () => {
    await insertOrReplaceRows(db, "products", PRODUCT_COLUMNS, products, txId);
    await deleteWhereIn(db, "product_items", "productID", owners, txId);
    await insertOrReplaceRows(db, "product_items", PRODUCT_ITEM_COLUMNS, items, txId);
    products = [];
    owners = [];
    items = [];
    itemOwners = new Set();
  };
  for (const record of records) {
    const id = record.product.productID;
    if (itemOwners.has(id)) await flush();
    products.push(productRow(record));
    owners.push(id);
    for (const item of record.productItems ?? []) {
      const row = itemRow(item, id);
      items.push(row);
      itemOwners.add(row[1]);
    }
  }
  await flush();
}

export const itemIdsOf = (records: ProductWithItems[]): string[] => records.flatMap((r) => (r.productItems ?? []).map((i) => i.productItemID));

/** Saves records in one transaction; on any failure nothing is written. */
export function saveProductsWithItems(records: ProductWithItems[]): Promise<void> {
  return withDatabase((db) => inTransaction(db, (txId) => writeRecords(db, records, txId)));
}

/**
 * Replaces the whole stored catalogue with records already fetched from the
 * cloud, in one transaction: a failure leaves the old catalogue in place.
 */
export function replaceCatalogue(records: ProductWithItems[]): Promise<void> {
  cloudGaveStatusOf(itemIdsOf(records));
  return withDatabase((db) =>
    inTransaction(db, async (txId) => {
      await db.execute("DELETE FROM product_items", [], txId);
      await db.execute("DELETE FROM products", [], txId);
      await writeRecords(db, records, txId);
    }),
  );
}

/** Every stored product (in table order) with its items. */
export function loadProductsWithItems(): Promise<ProductWithItems[]> {
  return withDatabase(async (db) => {
    const products = await readAllRows<Product>(db, "products", PRODUCT_COLUMNS);
    const items = await readAllRows<ProductItem & { productID: string }>(db, "product_items", PRODUCT_ITEM_COLUMNS);
    const byProduct = new Map<string, ProductItem[]>();
    for (const item of items) {
      const list = byProduct.get(item.productID);
      if (list) list.push(item);
      else byProduct.set(item.productID, [item]);
    }
    return products.map((product) => ({ product, productItems: byProduct.get(product.productID) ?? [] }));
  });
}

export function deleteProducts(ids: string[]): Promise<void> {
  if (ids.length === 0) return Promise.resolve();
  return withDatabase(async (db) => {
    await deleteWhereIn(db, "product_items", "productID", ids, null);
    await deleteWhereIn(db, "products", "productID", ids, null);
  });
}

export function clearProducts(): Promise<void> {
  return withDatabase(async (db) => {
    await db.execute("DELETE FROM product_items");
    await db.execute("DELETE FROM products");
  });
}

/** What an entry takes from its product, with or without items. */
function productFields(p: Product) {
  const name = p.name ?? "";
  return {
    displayName: name,
    productID: p.productID,
    categoryID: categoryOf(p),
    branchID: p.branchID,
    vatRateBp: p.vatRateBp,
    unit: p.unit,
    itemType: p.itemType,
    name,
    description: p.description,
    shortDescription: p.shortDescription,
  };
}

function itemEntry(p: Product, item: ProductItem): CatalogueItem {
  const fields = productFields(p);
  return {
    ...fields,
    id: item.productItemID,
    displayName: item.color ? `${fields.name} - (${item.color})` : fields.name,
    productItemID: item.productItemID,
    serialNumber: item.serialNumber,
    barcode: item.barcode,
    price: item.price ?? p.price ?? 0,
    inStock: item.status === "AVAILABLE" ? 1 : 0,
    status: item.status,
    metadata: {
      color: item.color,
      size: item.size,
      weight: item.weight,
      storage: item.storage,
      customNote: item.customNote,
    },
  };
}

/** The entry of a product sold without items. */
export function productEntry(p: Product): CatalogueItem {
  return {
    ...productFields(p),
    id: p.productID,
    barcode: p.barcode,
    price: p.price ?? 0,
    inStock: p.inStock ?? 0,
    metadata: {},
  };
}

/** One entry per item, or one per product without items, in record order. */
export function flattenCatalogue(records: ProductWithItems[]): { items: CatalogueItem[] } {
  const items: CatalogueItem[] = [];
  for (const { product, productItems } of records) {
    if (productItems && productItems.length > 0) {
      for (const item of productItems) items.push(itemEntry(product, item));
    } else {
      items.push(productEntry(product));
    }
  }
  return { items };
}

/** The entries of one branch, plus those of no branch; everything for no branch. */
export function filterByBranch(items: CatalogueItem[], branchId: Text): CatalogueItem[] {
  if (isNoBranch(branchId)) return items;
  return items.filter((item) => item.branchID === undefined || item.branchID === null || item.branchID === "" || item.branchID === branchId);
}
