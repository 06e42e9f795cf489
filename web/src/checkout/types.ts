// Records shared by the cloud road of a sale and the day report.
import type { ReceiptFiscalInfo, ReceiptPayment, ReceiptVatRow } from "../printing/receipt";

// One fiscal-info record for the day report, the printer and the cloud road.
export type { ReceiptFiscalInfo };
export type VatRow = ReceiptVatRow;
export type FiscalPayment = ReceiptPayment;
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
