// The local database's tables, as each migration step creates them. The
// column lists are also the order in which the caches write their rows.

/** The schema version this front end knows (SQLite's user_version). */
export const LOCAL_DB_VERSION = 2;

export const PRODUCT_COLUMNS = [
  "productID",
  "profileID",
  "adminID",
  "name",
  "branchID",
  "serialNumber",
  "barcode",
  "discountType",
  "discountValue",
  "subcategory",
  "category",
  "categoryID",
  "inStock",
  "price",
  "unit",
  "shortDescription",
  "description",
  "hasItems",
  "vatRateBp",
  "itemType",
] as const;

export const PRODUCT_ITEM_COLUMNS = [
  "productItemID",
  "productID",
  "serialNumber",
  "barcode",
  "status",
  "price",
  "soldAt",
  "saleID",
] as const;

export const EMPLOYEE_COLUMNS = [
  "employeeID",
  "managerID",
  "adminID",
  "branchID",
  "firstname",
  "lastname",
  "phone",
  "country",
  "city",
  "address",
  "email",
  "securityCode",
] as const;

export const BUSINESS_COLUMNS = [
  "businessID",
  "name",
  "email",
  "address",
  "phone",
  "businessOwner",
  "country",
  "city",
  "bankName",
  "accountOwner",
  "IBAN",
  "swiftCode",
  "zipCode",
] as const;

export const CREATE_EMPLOYEES = `CREATE TABLE IF NOT EXISTS employees (
  employeeID TEXT PRIMARY KEY,
  managerID TEXT NOT NULL,
  adminID TEXT NOT NULL,
  branchID TEXT NOT NULL,
  firstname TEXT NOT NULL,
  lastname TEXT NOT NULL,
  phone TEXT,
  country TEXT,
  city TEXT,
  address TEXT,
  email TEXT,
  securityCode INTEGER NOT NULL
)`;

export const CREATE_PRODUCTS = `CREATE TABLE IF NOT EXISTS products (
  productID TEXT PRIMARY KEY,
  profileID TEXT,
  adminID TEXT,
  name TEXT,
  branchID TEXT,
  serialNumber TEXT,
  barcode TEXT,
  discountType TEXT,
  discountValue REAL,
  subcategory TEXT,
  category TEXT,
  categoryID TEXT,
  inStock INTEGER,
  price REAL,
  unit TEXT,
  shortDescription TEXT,
  description TEXT,
  hasItems INTEGER,
  vatRateBp INTEGER,
  itemType TEXT
)`;

export const CREATE_PRODUCT_ITEMS = `CREATE TABLE IF NOT EXISTS product_items (
  productItemID TEXT PRIMARY KEY,
  productID TEXT NOT NULL,
  serialNumber TEXT,
  barcode TEXT,
  status TEXT,
  price REAL,
  soldAt TEXT,
  saleID TEXT
)`;

export const CREATE_PENDING_SALES = `CREATE TABLE IF NOT EXISTS pending_sales (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  date TEXT NOT NULL,
  sales TEXT NOT NULL,
  amountPaid REAL NOT NULL,
  amountGiven REAL NOT NULL,
  storeDebt INTEGER NOT NULL,
  clientName TEXT NOT NULL,
  selectedClient TEXT,
  paymentMethod TEXT,
  cashAmount REAL,
  cardAmount REAL,
  clientSaleId TEXT
)`;

export const CREATE_BUSINESS_DETAILS = `CREATE TABLE IF NOT EXISTS business_details (
  businessID TEXT PRIMARY KEY,
  name TEXT,
  email TEXT,
  address TEXT,
  phone TEXT,
  businessOwner TEXT,
  country TEXT,
  city TEXT,
  bankName TEXT,
  accountOwner TEXT,
  IBAN TEXT,
  swiftCode TEXT,
  zipCode TEXT
)`;

export const CREATE_DAILY_REPORTS = `CREATE TABLE IF NOT EXISTS daily_reports (
  saleID TEXT PRIMARY KEY,
  profileID TEXT,
  productID TEXT,
  sellerName TEXT,
  barcode BIGINT,
  categoryID TEXT,
  productItem TEXT,
  salesheetID TEXT NOT NULL,
  productName TEXT,
  quantity DOUBLE,
  itemPrice DOUBLE,
  total DOUBLE,
  discount DOUBLE,
  discountPrice DOUBLE,
  amountPaid DOUBLE,
  amountGiven DOUBLE,
  soldAt TEXT NOT NULL,
  vatRateBp INTEGER,
  ticketNo TEXT,
  fiscal TEXT
)`;

// totalCash comes with version 2 (an ALTER TABLE of step 2).
export const CREATE_SHIFT = `CREATE TABLE IF NOT EXISTS shift (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  date TEXT NOT NULL,
  startTime TEXT NOT NULL,
  endTime TEXT NOT NULL,
  totalSales REAL NOT NULL,
  totalDiscount REAL NOT NULL,
  totalAmountPaid REAL NOT NULL,
  totalStoreDebt REAL NOT NULL
)`;

export const CREATE_CASH_MOVEMENTS = `CREATE TABLE IF NOT EXISTS cash_movements (
  id TEXT PRIMARY KEY,
  shiftId TEXT NOT NULL,
  type TEXT NOT NULL,
  amountCents INTEGER NOT NULL,
  reason TEXT NOT NULL,
  note TEXT,
  createdAt TEXT NOT NULL,
  createdByName TEXT,
  synced INTEGER NOT NULL DEFAULT 0
)`;

export const ADD_SHIFT_TOTAL_CASH = "ALTER TABLE shift ADD COLUMN totalCash REAL NOT NULL DEFAULT 0";

/** Step 1's tables, in the order they are created. */
export const STEP_1_TABLES = [
  CREATE_EMPLOYEES,
  CREATE_PRODUCTS,
  CREATE_PRODUCT_ITEMS,
  CREATE_PENDING_SALES,
  CREATE_BUSINESS_DETAILS,
  CREATE_DAILY_REPORTS,
  CREATE_SHIFT,
];

/** Columns that older files may lack; added on every opening. */
export const BACKFILL_COLUMNS: ReadonlyArray<readonly [table: string, columns: ReadonlyArray<readonly [string, string]>]> = [
  [
    "pending_sales",
    [
      ["paymentMethod", "TEXT"],
      ["cashAmount", "REAL"],
      ["cardAmount", "REAL"],
      ["clientSaleId", "TEXT"],
    ],
  ],
  [
    "products",
    [
      ["vatRateBp", "INTEGER"],
      ["itemType", "TEXT"],
    ],
  ],
  [
    "daily_reports",
    [
      ["vatRateBp", "INTEGER"],
      ["ticketNo", "TEXT"],
      ["fiscal", "TEXT"],
    ],
  ],
];

/** The tables whose presence means the till has been set up here. */
export const LOCAL_TABLES = [
  "employees",
  "products",
  "product_items",
  "pending_sales",
  "business_details",
  "daily_reports",
  "shift",
] as const;
