// A sold line as the cloud's sale mutations and the offline queue take it.

export interface SaleInput {
  productID: string;
  productName: string;
  categoryID: string;
  barcode: string;
  productItem: string;
  quantity: number;
  itemPrice: number;
  total: number;
  discount: number;
  discountPrice: number;
  soldAt: string;
}

/** A line of the cart: the sold line plus what only the till keeps. */
export interface CartLine extends SaleInput {
  lineId: string;
  vatRateBp?: number | null;
  unit?: string;
  itemType?: string;
}

export type SaleLineLike = Partial<CartLine>;

export function toSaleInputs(lines: SaleLineLike[]): SaleInput[] {
  return lines.map((l) => ({
    productID: l.productID as string,
    productName: l.productName as string,
    categoryID: (l.categoryID ?? "").trim() || "UNCATEGORIZED",
    barcode: l.barcode as string,
    productItem: l.productItem as string,
    quantity: l.quantity as number,
    itemPrice: l.itemPrice as number,
    total: l.total as number,
    discount: l.discount as number,
    discountPrice: l.discountPrice as number,
    soldAt: l.soldAt as string,
  }));
}
