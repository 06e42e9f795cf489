// What the counter's receipts print with: the labels in the cashier's
// language, the business heading, and the cloud road's printing.
import { useCallback, useMemo } from "react";
import { useTranslation } from "react-i18next";
import { logError } from "../platform/log";
import { useStoreCurrency } from "../checkout/currency";
import type { BusinessRow } from "../business/db";
import type { TaxProfile } from "../fiscal/cloud";
import { PrintDispatcher, type PrintableReceipt, type ReceiptBusiness, type ReceiptLabels } from "../printing";

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export type ReceiptPrinting = ReturnType<typeof useReceiptPrinting>;

export function useReceiptPrinting(business: BusinessRow | null, profile: TaxProfile | null) {
  const { t } = useTranslation();
  const storeCurrency = useStoreCurrency();
  const labels = useMemo<ReceiptLabels>(
    () => ({
      total: t("Total"),
      paid: t("Paid"),
      change: t("Change"),
      vatNumber: t("ReceiptVatNumber"),
      businessId: t("ReceiptBusinessId"),
      ticket: t("ReceiptTicket"),
      vat: t("ReceiptVat"),
      excludingVat: t("ReceiptExclVat"),
      credit: t("ReceiptOnAccount"),
      duplicate: t("ReceiptDuplicate"),
      creditNote: t("ReceiptCreditNote"),
      refundOf: t("ReceiptRefundOf"),
      refunded: t("ReceiptRefunded"),
      rounding: t("ReceiptRounding"),
      toPay: t("ReceiptToPay"),
      cashBack: t("RefundCashBack"),
      cash: t("Cash"),
      card: t("Card"),
      subtotal: t("Subtotal"),
      discount: t("Discount"),
      cashier: t("ReceiptCashier"),
      thanks: t("ReceiptThanks"),
      currency: storeCurrency,
    }),
    [t, storeCurrency],
  );

  const receiptBusiness = useMemo<ReceiptBusiness | null>(() => {
    if (!business && !profile) return null;
    const legal = text(profile?.legalName);
    const vat = text(profile?.vatNumber);
    return {
      name: business?.name ?? null,
      address: business?.address ?? null,
      businessID: business?.businessID ?? null,
      legalName: legal || business?.name || null,
      vatNumber: vat || null,
    };
  }, [business, profile]);

  // The cloud road's receipt: its outcome is not shown (a journaled sale's is, in afterSale).
  const print = useCallback(
    (receipt: PrintableReceipt) => {
      void PrintDispatcher(receipt, labels, receiptBusiness).catch(
        (e: unknown) => void logError("Receipt not printed", { error: e instanceof Error ? e.message : String(e) }),
      );
    },
    [labels, receiptBusiness],
  );

  return { labels, receiptBusiness, print };
}
