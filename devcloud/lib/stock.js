// The stock of serialised products: a unit sold is marked SOLD in the
// business's catalogue, and its tills get the change as an edited product
// item, as any other catalogue change reaches them.

function unitIdOf(text) {
  try {
    const item = typeof text === 'string' ? JSON.parse(text) : text;
    return typeof item?.productItemID === 'string' ? item.productItemID : null;
  } catch {
    return null;
  }
}

// sold: [{ item: the line's productItem (JSON text), saleID, soldAt }]
export function markUnitsSold(state, cloud, adminID, sold) {
  const changed = new Map();
  for (const { item, saleID, soldAt } of sold) {
    const id = unitIdOf(item);
    if (!id) continue;
    for (const record of state.products ?? []) {
      if (String(record?.adminID ?? record?.product?.adminID) !== adminID) continue;
      const unit = (record.productItems ?? []).find((i) => i.productItemID === id);
      if (!unit || unit.status === 'SOLD') continue;
      Object.assign(unit, { status: 'SOLD', soldAt: soldAt ?? new Date().toISOString(), saleID: saleID ?? null });
      const edited = changed.get(record.product.productID) ?? { product: record.product, productItems: [] };
      edited.productItems.push(unit);
      changed.set(record.product.productID, edited);
    }
  }
  if (changed.size === 0) return;
  cloud.changed();
  cloud.pushMessage({ type: 'EDITED_PRODUCT_ITEM', data: { products: [...changed.values()] } }, { adminID });
}
