// Catalogue changes pushed by the cloud, merged into the stored catalogue and
// the store's list. Each merge reads and writes in two separate jobs, so
// other jobs may run in between.
import { logInfo } from "../platform/log";
import { addProduct, saveProductsList } from "../platform/store";
import {
  deleteProducts,
  flattenCatalogue,
  itemIdsOf,
  loadProductsWithItems,
  saveProductsWithItems,
  type ProductItem,
  type ProductWithItems,
} from "./db";
import { cloudGaveStatusOf } from "./soldUnits";

export type CatalogueAction = ReturnType<typeof saveProductsList> | ReturnType<typeof addProduct>;
export type Dispatch = (action: CatalogueAction) => unknown;

const entries = (records: ProductWithItems[]) => flattenCatalogue(records).items;

const byProductId = (records: ProductWithItems[]) => new Map(records.map((r) => [r.product.productID, r]));
const itemIds = (items: ProductItem[] | undefined) => new Set((items ?? []).map((i) => i.productItemID));

/** Shows the new list, then writes `written` back. */
async function replaceWith(dispatch: Dispatch, list: ProductWithItems[], written: ProductWithItems[]): Promise<void> {
  dispatch(saveProductsList({ products: entries(list) }));
  await saveProductsWithItems(written);
}

/** NEW_PRODUCT: the incoming products go before the current entries. */
export async function applyNewProducts(dispatch: Dispatch, incoming: ProductWithItems[]): Promise<void> {
  logInfo("adding products", incoming);
  cloudGaveStatusOf(itemIdsOf(incoming));
  const { items } = flattenCatalogue(incoming);
  dispatch(addProduct({ products: items }));
  logInfo("added items", items);
  await saveProductsWithItems(incoming);
}

/** NEW_PRODUCT_ITEM: incoming items first; a known item keeps its stored values. */
export async function applyNewProductItems(dispatch: Dispatch, incoming: ProductWithItems[]): Promise<void> {
  const stored = await loadProductsWithItems();
  const storedById = byProductId(stored);
  const merged = incoming.map((record) => {
    const known = storedById.get(record.product.productID);
    if (!known) return record;
    const storedItems = new Map((known.productItems ?? []).map((i) => [i.productItemID, i]));
    const incomingIds = itemIds(record.productItems);
    const items = [
      ...(record.productItems ?? []).map((i) => storedItems.get(i.productItemID) ?? i),
      ...(known.productItems ?? []).filter((i) => !incomingIds.has(i.productItemID)),
    ];
    return { product: known.product, productItems: items };
  });
  const incomingIds = new Set(incoming.map((r) => r.product.productID));
  const list = [...merged, ...stored.filter((r) => !incomingIds.has(r.product.productID))];
  await replaceWith(dispatch, list, merged);
}

/** DELETED_PRODUCT. */
export async function applyDeletedProducts(dispatch: Dispatch, incoming: ProductWithItems[]): Promise<void> {
  const stored = await loadProductsWithItems();
  const gone = incoming.map((r) => r.product.productID);
  const goneIds = new Set(gone);
  dispatch(saveProductsList({ products: entries(stored.filter((r) => !goneIds.has(r.product.productID))) }));
  await deleteProducts(gone);
}

/** EDITED_PRODUCT: stored products replaced, their items kept; unknown ones ignored. */
export async function applyEditedProducts(dispatch: Dispatch, incoming: ProductWithItems[]): Promise<void> {
  const stored = await loadProductsWithItems();
  const edits = byProductId(incoming);
  const list = stored.map((r) => {
    const edit = edits.get(r.product.productID);
    return edit ? { product: edit.product, productItems: r.productItems } : r;
  });
  await replaceWith(dispatch, list, list);
}

/** EDITED_PRODUCT_ITEM: stored items replaced; unknown items are not added. */
export async function applyEditedProductItems(dispatch: Dispatch, incoming: ProductWithItems[]): Promise<void> {
  cloudGaveStatusOf(itemIdsOf(incoming));
  const stored = await loadProductsWithItems();
  const edits = byProductId(incoming);
  const list = stored.map((r) => {
    const edit = edits.get(r.product.productID);
    if (!edit) return r;
    const editedItems = new Map((edit.productItems ?? []).map((i) => [i.productItemID, i]));
    return { product: r.product, productItems: r.productItems.map((i) => editedItems.get(i.productItemID) ?? i) };
  });
  await replaceWith(dispatch, list, list);
}

/** DELETED_PRODUCT_ITEM: a product left without items shows again as one entry. */
export async function applyDeletedProductItems(dispatch: Dispatch, incoming: ProductWithItems[]): Promise<void> {
  cloudGaveStatusOf(itemIdsOf(incoming));
  const stored = await loadProductsWithItems();
  const deletions = byProductId(incoming);
  const list = stored.map((r) => {
    const deletion = deletions.get(r.product.productID);
    if (!deletion) return r;
    const gone = itemIds(deletion.productItems);
    return { product: r.product, productItems: r.productItems.filter((i) => !gone.has(i.productItemID)) };
  });
  await replaceWith(dispatch, list, list);
}

export type PushMergeType =
  | "NEW_PRODUCT"
  | "DELETED_PRODUCT"
  | "EDITED_PRODUCT"
  | "NEW_PRODUCT_ITEM"
  | "EDITED_PRODUCT_ITEM"
  | "DELETED_PRODUCT_ITEM";

/** The merge of each catalogue push message. */
export const applyProductPush: Record<PushMergeType, (dispatch: Dispatch, incoming: ProductWithItems[]) => Promise<void>> = {
  NEW_PRODUCT: applyNewProducts,
  DELETED_PRODUCT: applyDeletedProducts,
  EDITED_PRODUCT: applyEditedProducts,
  NEW_PRODUCT_ITEM: applyNewProductItems,
  EDITED_PRODUCT_ITEM: applyEditedProductItems,
  DELETED_PRODUCT_ITEM: applyDeletedProductItems,
};
