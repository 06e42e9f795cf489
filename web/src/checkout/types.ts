// Records shared by the cloud road of a sale and the day report.
export interface VatRow {
  rateBp: number;
  base: number;
  vat: number;
}
export interface FiscalPayment {
  method: "CASH" | "CARD" | "CREDIT";
  amount: number;
}
/** The fiscal part of a printed receipt; amounts in cents. */
export interface ReceiptFiscalInfo {
  ticketNo: string;
  creditNoteFor?: string;
  duplicateNo?: number;
  vat: VatRow[];
  ht: number;
  tva: number;
  credit: number;
  change: number;
  payments: FiscalPayment[];
  rounding: number;
  atk?: unknown;
}
export interface PaymentSummary {
  paymentMethod: "CASH" | "CARD" | "SPLIT";
  cashAmount: number;
  cardAmount: number;
}
export interface CloudReceipt {
  receiptNo?: string;
  vat?: { ht: number; tva: number; rates?: VatRow[]; lines?: number[] };
  rounding?: number;
}
