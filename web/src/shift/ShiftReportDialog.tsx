// The shift's report and its close. A registered till reports the signed
// journal's figures since the shift's start, not the running totals.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { vatRateText } from "../printing/fiscalInfo";
import type { JournalTotals } from "../fiscal/types";
import { BusyOverlay, DialogCancelButton, DialogConfirmButton, DialogTitle, ErrorBox, Modal } from "../platform/ui";
import { cents, centsText, toCents, toUnits, type Cents } from "../platform/money";
import { offJournalTotals, type OffJournalTotals } from "./offJournal";
import { closeShiftLocally, listMovements, listShifts, type CashMovement, type ShiftRecord } from "./shifts";
import { removeCloudLink, saveShiftToCloud } from "./shiftCloud";
import { shiftJournalTotals } from "./shiftTotals";

const MINUS = "\u2212";
const two = centsText;
// A signed figure carries its sign only when it is not zero.
const signed = (sign: string, amount: number) => (Math.round(amount) === 0 ? two(0) : `${sign}${two(amount)}`);

export interface ShiftReportTexts {
  totalSales: string;
  totalDiscount: string;
  totalAmountPaid: string;
  totalStoreDebt: string;
  start: string;
  end: string;
  cancel: string;
  close: string;
  closeError: string;
}

export interface ReportFigures {
  totalSales: Cents;
  totalDiscount: Cents;
  totalAmountPaid: Cents;
  totalStoreDebt: Cents;
  cashFromSales: Cents;
  cashIn: Cents;
  cashOut: Cents;
  expected: Cents;
}

/**
 * The report's figures in cents: the journal's when there are journal totals,
 * plus the shift's sales the journal does not hold (cloud road, cloud returns);
 * else the shift's running totals, which hold every sale.
 */
export function reportFigures(shift: ShiftRecord, journal: JournalTotals | undefined, movements: CashMovement[], offJournal?: OffJournalTotals): ReportFigures {
  const moved = (type: CashMovement["type"]) => cents(movements.filter((m) => m.type === type).reduce((s, m) => s + m.amountCents, 0));
  const cashIn = moved("IN");
  const cashOut = moved("OUT");
  const off = offJournal ?? { sales: 0, discount: 0, paid: 0, debt: 0, cash: 0 };
  // The shift table keeps currency units; the journal and the off-journal part count cents.
  const cashFromSales = journal ? cents(journal.cash + off.cash) : toCents(shift.totalCash ?? 0);
  return {
    totalSales: journal ? cents(journal.netTotal + off.sales) : toCents(shift.totalSales),
    totalDiscount: journal ? cents(journal.discount + off.discount) : toCents(shift.totalDiscount),
    totalAmountPaid: journal ? cents(journal.cash + journal.card + off.paid) : toCents(shift.totalAmountPaid),
    totalStoreDebt: journal ? cents(journal.credit + off.debt) : toCents(shift.totalStoreDebt),
    cashFromSales,
    cashIn,
    cashOut,
    expected: cents(cashFromSales + cashIn - cashOut),
  };
}

export function ShiftReportDialog({
  open,
  onClose,
  onCloseShift,
  title,
  message,
  canClose = true,
  shift,
  texts,
}: {
  open: boolean;
  onClose: () => void;
  onCloseShift: () => void;
  title: string;
  message?: string;
  canClose?: boolean;
  shift: ShiftRecord;
  texts: ShiftReportTexts;
}) {
  const { t } = useTranslation();
  const [current, setCurrent] = useState(shift);
  const [journal, setJournal] = useState<JournalTotals | undefined>();
  const [movements, setMovements] = useState<CashMovement[]>([]);
  // Loading from the first frame: the close sends the figures it shows.
  const [loading, setLoading] = useState(open);
  const [closing, setClosing] = useState(false);
  const [closeError, setCloseError] = useState(false);

  useEffect(() => {
    if (!open) return;
    let live = true;
    /* eslint-disable react-hooks/set-state-in-effect -- each opening starts from the given shift, then loads */
    setCurrent(shift);
    setJournal(undefined);
    setMovements([]);
    setLoading(true);
    /* eslint-enable react-hooks/set-state-in-effect */
    void (async () => {
      const open = (await listShifts().catch(() => []))[0] ?? shift;
      const totals = await shiftJournalTotals(open).catch(() => undefined);
      const moves = open.id ? await listMovements(open.id).catch(() => []) : [];
      if (!live) return;
      setCurrent(open);
      setJournal(totals);
      setMovements(moves);
      setLoading(false);
    })();
    return () => {
      live = false;
    };
  }, [open, shift]);

  const figures = reportFigures(current, journal, movements, offJournalTotals(current));

  async function close() {
    if (loading || closing) return;
    setClosing(true);
    setCloseError(false);
    try {
      const moves = current.id ? await listMovements(current.id).catch(() => movements) : movements;
      const reported = journal
        ? {
            ...current,
            totalSales: toUnits(figures.totalSales),
            totalDiscount: toUnits(figures.totalDiscount),
            totalAmountPaid: toUnits(figures.totalAmountPaid),
            totalStoreDebt: toUnits(figures.totalStoreDebt),
          }
        : current;
      await saveShiftToCloud(reported, { movements: moves, cashSalesCents: figures.cashFromSales });
      await closeShiftLocally();
      removeCloudLink();
      onCloseShift();
    } catch {
      setCloseError(true);
    } finally {
      setClosing(false);
    }
  }

  const row = (label: string, value: string, cls = "") => (
    <div className={`flex justify-between ${cls}`}>
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );

  return (
    <Modal open={open} onClose={() => (closing ? undefined : onClose())} onEnter={canClose ? undefined : onClose}>
      <div className="relative space-y-2 p-6">
        <DialogTitle as="h3" className="text-lg font-semibold">
          {title}
        </DialogTitle>
        {message ? <p className="text-sm text-gray-600">{message}</p> : null}
        {row(texts.start, current.startTime || "00:00")}
        {row(texts.end, current.endTime || t("NoEndTime"))}
        {row(texts.totalSales, two(figures.totalSales))}
        {row(texts.totalDiscount, two(figures.totalDiscount))}
        {row(texts.totalAmountPaid, two(figures.totalAmountPaid))}
        {row(texts.totalStoreDebt, two(figures.totalStoreDebt))}
        {journal ? (
          <div className="space-y-1 border-t pt-2 text-sm">
            {row(t("ShiftTickets", { n: journal.sales }), two(journal.salesTotal))}
            {row(t("ShiftRefunds", { n: journal.refunds }), signed("-", journal.refundedTotal))}
            {row(t("Cash"), two(journal.cash))}
            {row(t("Card"), two(journal.card))}
            {journal.vat.map((v) => row(`${t("ReceiptVat")} ${vatRateText(v.vatBp)} (${two(v.baseHt)})`, two(v.vat)))}
            <p className="text-xs text-gray-500">{t("ShiftFromJournal")}</p>
          </div>
        ) : null}
        <div className="space-y-1 border-t pt-2 text-sm">
          <div className="font-semibold">{t("CashDrawer")}</div>
          {row(t("CashFromSales"), two(figures.cashFromSales))}
          {row(t("CashIn"), signed("+", figures.cashIn), "text-green-700")}
          {row(t("CashOut"), signed(MINUS, figures.cashOut), "text-red-700")}
          {row(t("ExpectedCashInDrawer"), two(figures.expected), "font-bold")}
        </div>
        {closeError ? <ErrorBox message={texts.closeError} /> : null}
        {loading ? <BusyOverlay /> : null}
      </div>
      <div className="flex flex-col-reverse gap-2 bg-gray-50 px-6 py-3 sm:flex-row sm:justify-end dark:bg-gray-700">
        <DialogCancelButton label={texts.cancel} onClick={onClose} disabled={closing} main={!canClose} />
        {canClose ? (
          <DialogConfirmButton tone="red" label={texts.close} onClick={() => void close()} loading={closing} disabled={loading} />
        ) : null}
      </div>
    </Modal>
  );
}

/** The report's texts in the cashier's language. */
export function shiftReportTexts(t: (key: string) => string) {
  return {
    totalSales: t("TotalSales"),
    totalDiscount: t("TotalDiscount"),
    totalAmountPaid: t("TotalAmountPaid"),
    totalStoreDebt: t("TotalStoreDebt"),
    start: t("StartTime"),
    end: t("EndTime"),
    cancel: t("Cancel"),
    close: t("CloseShift"),
    closeError: t("ErrorClosingShift"),
  };
}
