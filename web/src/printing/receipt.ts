// The receipt as the layouts print it, the labels handed in by the caller,
// and the small readers shared by both layouts.

export interface PrintableSaleLine {
  productID: string;
  productName?: string;
  quantity: number;
  /** Unit price in currency units. */
  itemPrice?: number;
  /** Line amount after its discount, currency units. */
  total: number;
  /** Line discount in percent. */
  discount: number;
  /** Line discount as an amount in currency units. */
  discountPrice: number;
  vatRateBp?: number;
  categoryID?: string;
  barcode?: string;
  soldAt?: string;
}

export interface AtkReference {
  couponId: number | string;
  dailyNo?: number;
  ts: string;
}

/** The coupon view of the native side; the layout reads these keys. */
export interface AtkCoupon {
  kind: "SALE" | "RETURN" | "CANCEL" | string;
  couponId: number | string;
  ts: string;
  sefId: string;
  verificationNo: string;
  dailyNo: number;
  qrModules: string[];
  offline: boolean;
  reference?: AtkReference | null;
  qr?: string;
  [key: string]: unknown;
}

export interface CouponPrintInfo {
  coupon: AtkCoupon;
  taxpayer: string;
  location: string;
  unitNumber: string | number;
  nui: string | number;
  zeroGroup: string;
  operator?: string;
  reason?: string;
}

export interface ReceiptVatRow {
  rateBp: number;
  base: number;
  vat: number;
}

export interface ReceiptPayment {
  method: "CASH" | "CARD" | "CREDIT" | string;
  amount: number;
}

/** Amounts in integer cents. */
export interface ReceiptFiscalInfo {
  ticketNo: string;
  creditNoteFor?: string;
  duplicateNo?: number;
  vat: ReceiptVatRow[];
  ht: number;
  tva: number;
  credit: number;
  change: number;
  payments: ReceiptPayment[];
  rounding: number;
  atk?: CouponPrintInfo;
}

export interface ReceiptClient {
  businessName?: string | null;
  ownerName?: string | null;
  [key: string]: unknown;
}

/** Amounts in currency units; those of `fiscal` in cents. */
export interface PrintableReceipt {
  sales: PrintableSaleLine[];
  total: number;
  amountPaid: number;
  amountGiven: number;
  storeDebt: boolean;
  clientName?: string;
  selectedClient?: ReceiptClient | string | null;
  date?: string;
  cashier?: string;
  fiscal?: ReceiptFiscalInfo;
}

export interface ReceiptLabels {
  total: string;
  paid: string;
  change: string;
  vatNumber?: string;
  businessId?: string;
  ticket?: string;
  vat?: string;
  excludingVat?: string;
  credit?: string;
  duplicate?: string;
  creditNote?: string;
  refundOf?: string;
  refunded?: string;
  rounding?: string;
  toPay?: string;
  cashBack?: string;
  cash?: string;
  card?: string;
  subtotal?: string;
  discount?: string;
  cashier?: string;
  thanks?: string;
  currency?: string;
}

export const labelFallbacks = {
  vatNumber: "VAT no.",
  businessId: "Business ID",
  ticket: "Ticket",
  vat: "VAT",
  excludingVat: "Excl. VAT",
  credit: "On account",
  duplicate: "DUPLICATE",
  creditNote: "CREDIT NOTE",
  refundOf: "For ticket",
  refunded: "Refunded",
  rounding: "Rounding",
  toPay: "To pay",
  cashBack: "Cash to hand back",
  cash: "Cash",
  card: "Card",
  subtotal: "Subtotal",
  discount: "Discount",
  cashier: "Cashier",
} as const;

export type FallbackLabel = keyof typeof labelFallbacks;

export function label(labels: ReceiptLabels, key: FallbackLabel): string {
  return labels[key] ?? labelFallbacks[key];
}

/** The business details read by the layouts. */
export interface ReceiptBusiness {
  legalName?: string | null;
  name?: string | null;
  address?: string | null;
  businessID?: string | null;
  vatNumber?: string | null;
}

const trimmed = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

export function receiptClientName(receipt: PrintableReceipt): string | undefined {
  const direct = trimmed(receipt.clientName);
  if (direct) return direct;
  let client: unknown = receipt.selectedClient;
  if (typeof client === "string") {
    try {
      client = JSON.parse(client);
    } catch {
      return undefined;
    }
  }
  if (!client || typeof client !== "object") return undefined;
  const c = client as ReceiptClient;
  return trimmed(c.businessName) || trimmed(c.ownerName) || undefined;
}

export function businessHeaderLines(business: ReceiptBusiness | null | undefined, labels: ReceiptLabels): string[] {
  const b = business ?? {};
  const legalName = trimmed(b.legalName);
  const name = trimmed(b.name);
  const businessID = trimmed(b.businessID);
  const vatNumber = trimmed(b.vatNumber);
  return [
    legalName || name,
    legalName && name && legalName !== name ? name : "",
    trimmed(b.address),
    businessID ? `${label(labels, "businessId")}: ${businessID}`.trim() : "",
    vatNumber ? `${label(labels, "vatNumber")}: ${vatNumber}`.trim() : "",
  ];
}

/** Gross amount of a line: its amount after discount plus the discount. */
export function grossOf(line: PrintableSaleLine): number {
  return line.total + (line.discountPrice || 0);
}

/**
 * Unit price of a line: its own when given, else the gross amount over the
 * quantity (0 for a quantity of 0), so the discount shown or sent beside it
 * is not taken off twice.
 */
export function unitPriceOf(line: PrintableSaleLine): number {
  if (line.itemPrice !== undefined && line.itemPrice !== null) return line.itemPrice;
  return line.quantity ? grossOf(line) / line.quantity : 0;
}

/**
 * Unit price of a line on the tax-authority coupon: its own when given, else
 * the line amount after discount over the quantity (0 for a quantity of 0).
 */
export function netUnitPriceOf(line: PrintableSaleLine): number {
  if (line.itemPrice !== undefined && line.itemPrice !== null) return line.itemPrice;
  return line.quantity ? line.total / line.quantity : 0;
}

/** A quantity as a plain number: 2, 0.5, 1.25 (no binary-fraction noise). */
export function quantityText(quantity: number): string {
  return String(Number(quantity.toFixed(6)));
}
