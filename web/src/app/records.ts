// Cloud and catalogue records that the store holds as JSON text.

/** One sellable entry of the catalogue: a product, or one item of a product. */
export interface CatalogueItem {
  id: string;
  displayName?: string;
  productID: string;
  categoryID?: string | null;
  branchID?: string | null;
  vatRateBp?: number | null;
  unit?: string | null;
  itemType?: string | null;
  productItemID?: string | null;
  name?: string | null;
  description?: string | null;
  shortDescription?: string | null;
  serialNumber?: string | null;
  barcode?: string | null;
  price?: number | null;
  inStock?: number | null;
  status?: string | null;
  metadata?: {
    color?: string | null;
    size?: string | null;
    weight?: string | null;
    storage?: string | null;
    customNote?: string | null;
  } | null;
}

export interface Employee {
  employeeID: string;
  managerID: string;
  adminID: string;
  branchID: string;
  firstname: string;
  lastname: string;
  phone: string | null;
  country: string | null;
  city: string | null;
  address: string | null;
  email: string | null;
  securityCode: number;
}
