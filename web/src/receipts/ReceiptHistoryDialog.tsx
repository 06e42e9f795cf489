// The journal's sales, newest first: one receipt in detail, its duplicate,
// and the road to its refund.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { fiscalGetReceipt, fiscalListReceipts, fiscalRecordDuplicate, fiscalRefundable } from "../fiscal/commands";
import type { Duplicate, ReceiptDetail, ReceiptSummary } from "../fiscal/types";
import { vatRateText } from "../printing/fiscalInfo";
import { DialogCancelButton, DialogConfirmButton, DialogTitle, ErrorBox, Modal, Spinner, SuccessBox } from "../platform/ui";
import { CouponQrCode } from "./CouponQrCode";
import { dateTimeText, failureText, money, units } from "./format";

export const PAGE_SIZE = 30;
const MINUS = "\u2212";

export function methodKey(method: string): string | undefined {
  return method === "CASH" ? "Cash" : method === "CARD" ? "Card" : method === "CREDIT" ? "ReceiptOnAccount" : undefined;
}

export function ReceiptHistoryDialog({
  open,
  onClose,
  adminId,
  printDuplicate,
  onRefund,
}: {
  open: boolean;
  onClose: () => void;
  adminId: string;
  printDuplicate: (duplicate: Duplicate) => Promise<string | undefined | void>;
  onRefund: (receipt: ReceiptDetail) => void;
}) {
  const { t } = useTranslation();
  const [rows, setRows] = useState<ReceiptSummary[]>([]);
  const [more, setMore] = useState(false);
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [receipt, setReceipt] = useState<ReceiptDetail | undefined>();
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const [printing, setPrinting] = useState(false);
  // Sales with a credit note against them, learnt a page at a time.
  const [refunded, setRefunded] = useState<ReadonlySet<number>>(new Set());

  // One journal read per sale of the page, after the page shows; a failed read marks nothing.
  const markRefunded = useCallback(
    async (seqs: number[], fresh: boolean) => {
      const found: number[] = [];
      for (const seq of seqs) {
        const lines = await fiscalRefundable(adminId, seq).catch(() => []);
        if (lines.some((l) => l.refundedMilli > 0)) found.push(seq);
      }
      setRefunded((old) => new Set([...(fresh ? [] : old), ...found]));
    },
    [adminId],
  );

  // Set before anything is awaited: a second press can come before the disabled button is drawn.
  const duplicating = useRef(false);

  const loadPage = useCallback(
    async (before: number | null) => {
      setLoading(true);
      try {
        const page = await fiscalListReceipts(adminId, PAGE_SIZE, before);
        setRows((old) => (before === null ? page : [...old, ...page]));
        setMore(page.length === PAGE_SIZE);
        void markRefunded(page.map((r) => r.seq), before === null);
      } catch (e) {
        setError(failureText(t, e));
      } finally {
        setLoading(false);
        setLoaded(true);
      }
    },
    [adminId, t, markRefunded],
  );

  useEffect(() => {
    if (!open) return;
    /* eslint-disable react-hooks/set-state-in-effect -- each opening starts a fresh list */
    setReceipt(undefined);
    setNotice("");
    setError("");
    setLoaded(false);
    /* eslint-enable react-hooks/set-state-in-effect */
    void loadPage(null);
  }, [open, loadPage]);

  async function choose(seq: number) {
    setNotice("");
    setError("");
    try {
      setReceipt(await fiscalGetReceipt(adminId, seq));
    } catch (e) {
      setError(failureText(t, e));
    }
  }

  // A duplicate is a fiscal document: one press, one journal entry, one copy. The
  // second click of a double click is no new press; a fast printer may have
  // finished the first before it comes.
  async function duplicate(clicks: number) {
    if (!receipt || duplicating.current || clicks > 1) return;
    duplicating.current = true;
    setPrinting(true);
    setNotice("");
    setError("");
    try {
      const dup = await fiscalRecordDuplicate(adminId, receipt.seq);
      setReceipt(dup.receipt);
      setRows((old) => old.map((r) => (r.seq === dup.receipt.seq ? { ...r, duplicates: dup.duplicateNo } : r)));
      const printError = await printDuplicate(dup);
      if (printError) setError(printError);
      else setNotice(t("DuplicatePrinted", { n: dup.duplicateNo }));
    } catch (e) {
      setError(failureText(t, e));
    } finally {
      duplicating.current = false;
      setPrinting(false);
    }
  }

  const atk = receipt?.atk ?? null;
  return (
    <Modal open={open} onClose={onClose} panelClassName="sm:max-w-5xl">
      <div className="p-6">
        <DialogTitle as="h3" className="mb-3 text-lg font-semibold">
          {t("ReceiptHistory")}
        </DialogTitle>
        {/* Fixed heights for the columns and the message: a receipt chosen or a
            message shown never moves the buttons under a cashier's finger. */}
        <div className="grid gap-4 sm:h-[55vh] sm:grid-cols-[2fr_3fr]">
          <div className="max-h-[55vh] overflow-y-auto">
            <ul className="divide-y">
              {rows.map((r) => (
                <li key={r.seq}>
                  <button type="button" onClick={() => void choose(r.seq)} aria-current={receipt?.seq === r.seq} className={`tap w-full px-2 py-2 text-left ${receipt?.seq === r.seq ? "bg-cyan-50 dark:bg-gray-700" : ""}`}>
                    <div className="flex justify-between font-semibold">
                      <span>{`${t("ReceiptTicket")} ${r.ticketNo}`}</span>
                      <span>{money(r.total)}</span>
                    </div>
                    <div className="text-xs text-gray-500">
                      {dateTimeText(r.ts)}
                      {r.operator ? ` · ${r.operator}` : ""}
                      {r.duplicates > 0 ? ` · ${t("DuplicatesCount", { n: r.duplicates, count: r.duplicates })}` : ""}
                    </div>
                    {refunded.has(r.seq) ? (
                      <span data-testid="credit-note-mark" className="mt-1 inline-block rounded bg-red-50 px-1.5 text-xs font-semibold text-red-700 dark:bg-red-900 dark:text-red-100">
                        {t("ReceiptHasCreditNote")}
                      </span>
                    ) : null}
                  </button>
                </li>
              ))}
            </ul>
            {loading ? <Spinner mode="dark" /> : null}
            {loaded && !loading && rows.length === 0 ? <p className="text-sm text-gray-500">{t("NoSales")}</p> : null}
            {more && !loading ? (
              <button type="button" onClick={() => void loadPage(rows[rows.length - 1]?.seq ?? null)} className="tap mt-2 w-full rounded bg-gray-100">
                {t("LoadMore")}
              </button>
            ) : null}
          </div>
          <div className="overflow-y-auto text-sm">
            {receipt ? (
              <div className="space-y-1" data-testid="receipt-detail">
                <div className="font-semibold">{`${t("ReceiptTicket")} ${receipt.ticketNo} · ${dateTimeText(receipt.ts)}`}</div>
                {receipt.customer ? <div>{receipt.customer}</div> : null}
                {receipt.items.map((it, i) => (
                  <div key={i} className="flex justify-between gap-3">
                    <span className="min-w-0 break-words">{`${it.label} × ${units(it.quantityMilli)}`}</span>
                    <span className="shrink-0 whitespace-nowrap tabular-nums">{`${money(it.ttc)} (${vatRateText(it.vatBp)})`}</span>
                  </div>
                ))}
                <div className="flex justify-between font-semibold">
                  <span>{t("Total")}</span>
                  <span>{money(receipt.total)}</span>
                </div>
                <div className="flex justify-between">
                  <span>{t("ReceiptExclVat")}</span>
                  <span>{money(receipt.ht)}</span>
                </div>
                {receipt.vat.map((v) => (
                  <div key={v.vatBp} className="flex justify-between">
                    <span>{`${t("ReceiptVat")} ${vatRateText(v.vatBp)} (${money(v.baseHt)})`}</span>
                    <span>{money(v.vat)}</span>
                  </div>
                ))}
                {receipt.payments.map((p, i) => {
                  const key = methodKey(p.method);
                  return (
                    <div key={i} className="flex justify-between">
                      <span>{key ? t(key) : p.method}</span>
                      <span>{money(p.amount)}</span>
                    </div>
                  );
                })}
                {receipt.rounding !== 0 ? (
                  <div className="flex justify-between">
                    <span>{t("ReceiptRounding")}</span>
                    <span>{`${receipt.rounding > 0 ? "+" : MINUS}${money(Math.abs(receipt.rounding))}`}</span>
                  </div>
                ) : null}
                {receipt.change > 0 ? (
                  <div className="flex justify-between">
                    <span>{t("Change")}</span>
                    <span>{money(receipt.change)}</span>
                  </div>
                ) : null}
                {atk ? (
                  <div className="mt-2 space-y-1 border-t pt-2">
                    {atk.offline ? <div className="font-semibold text-amber-600">OFFLINE</div> : null}
                    <CouponQrCode modules={atk.qrModules ?? []} />
                    <div>{`${t("AtkCouponNo")} ${atk.couponId} · ${t("AtkDailyNo")} ${String(atk.dailyNo).padStart(4, "0")}`}</div>
                    <div>{`NUIKF ${atk.verificationNo}`}</div>
                    <div>{atk.sefId}</div>
                    {atk.error ? <div className="text-red-600">{atk.error}</div> : null}
                  </div>
                ) : null}
              </div>
            ) : (
              <p className="text-gray-500">{t("SelectReceipt")}</p>
            )}
          </div>
        </div>
        <div className="mt-3 h-16">
          {notice ? <SuccessBox message={notice} className="max-h-full overflow-y-auto" /> : null}
          {error ? <ErrorBox message={error} className="max-h-full overflow-y-auto" /> : null}
        </div>
      </div>
      <div className="flex flex-col-reverse gap-2 bg-gray-50 px-6 py-3 sm:flex-row sm:justify-end dark:bg-gray-700">
        <DialogCancelButton label={t("Close")} onClick={onClose} />
        <DialogConfirmButton tone="red" label={t("Refund")} onClick={() => receipt && onRefund(receipt)} disabled={!receipt || printing} />
        <DialogConfirmButton label={t("PrintDuplicate")} onClick={(e) => void duplicate(e.detail)} loading={printing} disabled={!receipt} />
      </div>
    </Modal>
  );
}
