// The records the store shares between screens: a sellable catalogue entry
// and an employee, as the local tables and the cloud give them.
type Text = string | null | undefined;
type Num = number | null | undefined;

export interface CatalogueItemMetadata {
  color?: Text;
  size?: Text;
  weight?: Text;
  storage?: Text;
  customNote?: Text;
}

/** One sellable entry: a product item, or a product sold without items. */
export interface CatalogueItem {
  id: string;
  displayName: string;
  productID: string;
  categoryID?: Text;
  branchID?: Text;
  vatRateBp?: Num;
  unit?: Text;
  itemType?: Text;
  productItemID?: string;
  name: string;
  description?: Text;
  shortDescription?: Text;
  serialNumber?: Text;
  barcode?: Text;
  price: number;
  inStock: number;
  status?: Text;
  /** Absent on a product entry the store rebuilds when its last item goes. */
  metadata?: CatalogueItemMetadata;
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
  /** The five-digit PIN. */
  securityCode: number;
}
