// Records of the journal commands, as the native side answers them. Amounts
// are integer cents, quantities thousandths, VAT rates basis points.
import type { Cents } from "../platform/money";

export interface AtkReference {
  couponId: number;
  dailyNo: number;
  ts: string;
}

/** A coupon as the front end sees it. */
export interface AtkReceipt {
  seq: number;
  couponId: number;
  kind: "SALE" | "RETURN" | "CANCEL";
  verificationNo: string;
  dailyNo: number;
  ts: string;
  total: Cents;
  sefId: string;
  qr: string;
  qrModules: string[];
  status: "PENDING" | "SENT" | "REJECTED" | "DROPPED";
  offline: boolean;
  transactionId: string | null;
  error: string | null;
  attempts: number;
  sentTs: string | null;
  reference: AtkReference | null;
}

export interface FiscalStatus {
  registered: boolean;
  tillId: string | null;
  tillNumber: number | null;
  lastSeq: number;
  ackedSeq: number;
  pending: number;
}

export type DraftDiscount = { type: "none" } | { type: "percent"; bp: number } | { type: "amount"; cents: Cents };
export type PaymentMethod = "CASH" | "CARD" | "CREDIT";

export interface Payment {
  method: PaymentMethod;
  amount: Cents;
}

export interface Operator {
  id: string;
  name: string;
}

export interface DraftLine {
  productId: string;
  label: string;
  categoryId?: string;
  productItem?: string;
  quantityMilli: number;
  unitPrice: Cents;
  discount: DraftDiscount;
  vatBp: number;
  unit?: string;
  itemType?: string;
}

export interface SaleDraft {
  clientRef: string;
  lines: DraftLine[];
  orderDiscount: DraftDiscount;
  payments: Payment[];
  cashGiven?: Cents;
  customerId?: string;
  customerName?: string;
  operator?: Operator;
  approver?: string;
  expectedTotal: Cents;
  rounding?: Cents;
  branchId?: string;
}

export interface QuoteLine {
  gross: Cents;
  discount: Cents;
  ttc: Cents;
  ht: Cents;
  vatBp: number;
}

export interface VatLine {
  vatBp: number;
  baseHt: Cents;
  vat: Cents;
}

export interface Quote {
  lines: QuoteLine[];
  vat: (VatLine & { ttc: Cents })[];
  ttc: Cents;
  ht: Cents;
  tva: Cents;
  discount: Cents;
}

export interface CommittedReceipt {
  seq: number;
  ticketNo: string;
  tillNumber: number;
  ts: string;
  businessDate: string;
  quote: Quote;
  payments: Payment[];
  change: Cents;
  rounding: Cents;
  hash: string;
  duplicate: boolean;
  atk: AtkReceipt | null;
}

export interface ReceiptSummary {
  seq: number;
  ticketNo: string;
  ts: string;
  businessDate: string;
  total: Cents;
  lines: number;
  operator: string | null;
  customer: string | null;
  duplicates: number;
}

export interface ReceiptDetail extends ReceiptSummary {
  items: { label: string; quantityMilli: number; unitPrice: Cents; discount: Cents; ttc: Cents; vatBp: number }[];
  vat: VatLine[];
  ht: Cents;
  tva: Cents;
  discount: Cents;
  payments: Payment[];
  cashGiven: Cents | null;
  change: Cents;
  rounding: Cents;
  atk: AtkReceipt | null;
}

export interface Duplicate {
  receipt: ReceiptDetail;
  duplicateNo: number;
  docNo: number;
}

export interface RefundableLine {
  index: number;
  label: string;
  productId: string;
  quantityMilli: number;
  refundedMilli: number;
  unitPrice: Cents;
  ttc: Cents;
  vatBp: number;
}

export interface RefundDraft {
  clientRef: string;
  originalSeq: number;
  lines: { index: number; quantityMilli: number }[];
  method: "CASH" | "CARD";
  reason: string;
  operator?: Operator;
  approver?: string;
  expectedTotal: Cents;
  rounding?: Cents;
  cancel?: boolean;
}

export interface CreditNote {
  seq: number;
  number: string;
  originalTicketNo: string;
  originalSeq: number;
  ts: string;
  lines: { index: number; originalIndex: number; label: string; productId: string; quantityMilli: number; ttc: Cents; ht: Cents; vatBp: number }[];
  vat: VatLine[];
  total: Cents;
  ht: Cents;
  tva: Cents;
  payments: Payment[];
  rounding: Cents;
  reason: string;
  customer: string | null;
  duplicate: boolean;
  atk: AtkReceipt | null;
}

export interface JournalTotals {
  sales: number;
  refunds: number;
  salesTotal: Cents;
  refundedTotal: Cents;
  netTotal: Cents;
  discount: Cents;
  cash: Cents;
  card: Cents;
  credit: Cents;
  rounding: Cents;
  vat: VatLine[];
}

export interface OutboxEntry {
  seq: number;
  payload: string;
  prevHash: string;
  hash: string;
  sig: string;
}

export interface Outbox {
  tillId: string;
  entries: OutboxEntry[];
}

export interface PreparedRegistration {
  installId: string;
  spki: string;
  pop: string;
}

export interface ServerKey {
  kid: string;
  spki: string;
}
