// The counter's toolbar, its keyboard help, the day's bills and the view of
// one bill.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { BookOpen, ClipboardList, FileText, LogOut, Printer, Receipt, Settings, Wallet } from "lucide-react";
import { LanguageSelect } from "../../platform/i18n/LanguageSelect";
import { parseReceiptFiscalInfo, vatRateText } from "../../printing";
import { ActionButton, DialogCancelButton, DialogTitle, Modal, Spinner } from "../../platform/ui";
import { centsText, toCents } from "../../platform/money";
import { dayReportBySale, type DayReportRow } from "../../checkout/dayReport";

/** 4/3/2026 - 9:05 in local time: only the minutes padded. */
export function formatShortDateTime(date: Date | string): string {
  const d = typeof date === "string" ? new Date(date) : date;
  return `${d.getDate()}/${d.getMonth() + 1}/${d.getFullYear()} - ${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export function ToolbarButton({ value, onClick, disabled = false, icon }: { value: string; onClick: () => void; disabled?: boolean; icon?: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className="tap flex shrink items-center gap-1 rounded px-2 text-left [&>svg]:shrink-0 text-sm leading-tight text-gray-800 hover:bg-gray-100 disabled:opacity-50 dark:text-white dark:hover:bg-gray-700"
    >
      {icon}
      {value}
    </button>
  );
}

export interface CounterToolbarProps {
  onBack: () => void;
  onInstructions: () => void;
  onShiftBills: () => void;
  onShiftReport: () => void;
  onPrintBill: () => void;
  /** Opens the close-shift report while a shift is open, the open-shift dialog otherwise. */
  onToggleShift: () => void;
  shiftOpen: boolean;
  onCashInOut: () => void;
  onPrinterSettings: () => void;
  onTillSettings: () => void;
  /** First and last name trimmed, else the session's display name. */
  employeeName: string;
}

export function CounterToolbar(p: CounterToolbarProps) {
  const { t } = useTranslation();
  return (
    <div data-slot="counter-toolbar" className="border-b border-gray-200 bg-white px-3 py-2 dark:bg-gray-800">
      <div className="flex items-center gap-2">
        <ToolbarButton value={t("PrinterSettings")} onClick={p.onPrinterSettings} icon={<Printer size={16} aria-hidden />} />
        <ToolbarButton value={t("TillSettings")} onClick={p.onTillSettings} icon={<Settings size={16} aria-hidden />} />
        <LanguageSelect className="tap" />
        <span className="ml-auto truncate font-semibold text-gray-800 dark:text-white" title={p.employeeName}>
          {p.employeeName}
        </span>
      </div>
      {/* One row in every language: a long label breaks inside its button, never the row. */}
      <div className="mt-2 flex items-center gap-1">
        <ToolbarButton value={t("Instructions")} onClick={p.onInstructions} icon={<BookOpen size={16} aria-hidden />} />
        <ToolbarButton value={t("PrintBill")} onClick={p.onPrintBill} icon={<Receipt size={16} aria-hidden />} />
        <ToolbarButton value={t("ShiftBills")} onClick={p.onShiftBills} icon={<FileText size={16} aria-hidden />} />
        <ToolbarButton value={t("ShiftReport")} onClick={p.onShiftReport} icon={<ClipboardList size={16} aria-hidden />} />
        {p.shiftOpen && <ToolbarButton value={t("CashInOut")} onClick={p.onCashInOut} icon={<Wallet size={16} aria-hidden />} />}
        <ActionButton
          width="w-auto"
          className="tap shrink py-0! text-sm leading-tight"
          title={p.shiftOpen ? t("CloseShift") : t("OpenShift")}
          background={p.shiftOpen ? "bg-red-600 hover:bg-red-700" : "bg-cyan-600 hover:bg-cyan-700"}
          onClick={p.onToggleShift}
        />
        <span className="ml-auto" />
        <ToolbarButton value={t("Logout")} onClick={p.onBack} icon={<LogOut size={16} aria-hidden />} />
      </div>
    </div>
  );
}

export function KeyboardHelpDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const key = (k: string) => <kbd className="rounded border border-gray-300 bg-gray-100 px-1.5 font-mono text-sm dark:bg-gray-700">{k}</kbd>;
  const lines: [ReactNode, string][] = [
    [<>{key("F5")} + {key("Enter")}</>, t("PressEnter")],
    [key("F1"), t("PressF1")],
    [key("Esc"), t("PressEscape")],
    [key("F2"), t("PressF2")],
    [key("F3"), t("PressF3")],
  ];
  return (
    <Modal open={open} onClose={onClose} onEnter={onClose}>
      <div className="p-6">
        <DialogTitle as="h3" className="text-base font-semibold">
          {t("Instructions")}
        </DialogTitle>
        <ul className="mt-4 space-y-2">
          {lines.map(([k, text], i) => (
            <li key={i}>
              {k}: {text}
            </li>
          ))}
        </ul>
      </div>
      <div className="bg-gray-50 px-6 py-3 text-right dark:bg-gray-900">
        <DialogCancelButton label={t("Close")} onClick={onClose} main />
      </div>
    </Modal>
  );
}

export function LoadingCover({ label }: { label: string }) {
  return (
    <div className="absolute inset-0 z-10 flex flex-col items-center justify-center gap-2 bg-white/80 dark:bg-gray-800/80" role="status">
      <Spinner mode="dark" />
      <span className="font-bold">{label}</span>
    </div>
  );
}

export function SummaryRow({ label, value, bold = false }: { label: ReactNode; value: ReactNode; bold?: boolean }) {
  return (
    <div className={`flex justify-between gap-4 ${bold ? "font-bold" : ""}`}>
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );
}

const METHODS: [string, string][] = [["CASH", "Cash"], ["CARD", "Card"], ["CREDIT", "ReceiptOnAccount"]];

/** One sold line: "3 x 0.80 = 2.40", or with its discount "3 x 0.80, -10 %, 2.16" (an order discount's share as an amount). */
export function lineText(r: Pick<DayReportRow, "quantity" | "itemPrice" | "discount" | "discountPrice" | "total">): string {
  const head = `${r.quantity} x ${Number(r.itemPrice).toFixed(2)}`;
  const total = Number(r.total).toFixed(2);
  const percent = Number(r.discount) || 0;
  const amount = Number(r.discountPrice) || 0;
  if (percent > 0) return `${head}, -${Number(percent.toFixed(2))} %, ${total}`;
  if (amount > 0) return `${head}, -${amount.toFixed(2)}, ${total}`;
  return `${head} = ${total}`;
}

/** A bill's amount and how it was paid, for the list of the day's bills. */
export function billSummary(rows: DayReportRow[], t: (key: string) => string): { amount: string; payment: string } {
  const amount = centsText(rows.reduce((s, r) => s + toCents(r.total), 0));
  const fiscal = parseReceiptFiscalInfo(rows[0].fiscal);
  if (fiscal && fiscal.payments.length > 0) {
    const paidBy = METHODS.filter(([m]) => fiscal.payments.some((p) => p.method === m && p.amount > 0)).map(([, key]) => t(key));
    return { amount, payment: paidBy.join(" + ") };
  }
  return { amount, payment: `${t("Paid")} ${(Number(rows[0].amountPaid) || 0).toFixed(2)}` };
}

/** The rows of one sale from the day report. */
export function SaleReceiptView({ rows, open, onClose }: { rows: DayReportRow[]; open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  if (!rows.length) return null;
  const fiscal = parseReceiptFiscalInfo(rows[0].fiscal);
  const totalCents = rows.reduce((s, r) => s + toCents(r.total), 0);
  const byMethod = (m: string) => fiscal?.payments.filter((p) => p.method === m).reduce((s, p) => s + p.amount, 0) ?? 0;
  return (
    <Modal open={open} onClose={onClose} onEnter={onClose}>
      <div className="p-6 text-sm">
        <DialogTitle as="h3" className="text-base font-semibold">
          {formatShortDateTime(rows[0].soldAt)}
          {fiscal && ` · ${t("ReceiptTicket")} ${fiscal.ticketNo}`}
        </DialogTitle>
        <ul className="mt-4 space-y-1">
          {rows.map((r) => (
            <li key={r.saleID} className="flex justify-between gap-2">
              <span>
                {r.productName}
                {r.vatRateBp !== null && r.vatRateBp !== undefined && (
                  <span className="ml-2 text-gray-500">
                    {t("ReceiptVat")} {vatRateText(r.vatRateBp)}
                  </span>
                )}
              </span>
              <span className="whitespace-nowrap tabular-nums">{lineText(r)}</span>
            </li>
          ))}
        </ul>
        <div data-testid="bill-summary" className="mt-4 space-y-1 border-t border-gray-200 pt-2">
          <SummaryRow label={t("Total")} value={centsText(totalCents)} bold />
          {fiscal && (
            <>
              <SummaryRow label={t("ReceiptExclVat")} value={centsText(fiscal.ht)} />
              {fiscal.vat.map((v) => (
                <SummaryRow key={v.rateBp} label={`${t("ReceiptVat")} ${vatRateText(v.rateBp)} (${centsText(v.base)})`} value={centsText(v.vat)} />
              ))}
              {/* The rate rows carry the VAT; the sum stands alone only without them. */}
              {fiscal.vat.length === 0 && <SummaryRow label={t("ReceiptVat")} value={centsText(fiscal.tva)} />}
              {fiscal.rounding !== 0 && (
                <>
                  <SummaryRow label={t("ReceiptRounding")} value={`${fiscal.rounding > 0 ? "+" : "−"}${centsText(Math.abs(fiscal.rounding))}`} />
                  <SummaryRow label={t("ReceiptToPay")} value={centsText(totalCents + fiscal.rounding)} bold />
                </>
              )}
              {(fiscal.payments.length > 0 || fiscal.change > 0) && (
                <>
                  {METHODS.map(([m, key]) => (byMethod(m) > 0 ? <SummaryRow key={m} label={t(key)} value={centsText(byMethod(m))} /> : null))}
                  {fiscal.change > 0 && <SummaryRow label={t("Change")} value={centsText(fiscal.change)} />}
                </>
              )}
            </>
          )}
        </div>
      </div>
      <div className="bg-gray-50 px-6 py-3 text-right dark:bg-gray-900">
        <DialogCancelButton label={t("Close")} onClick={onClose} main />
      </div>
    </Modal>
  );
}

/** The day's bills, one button per sale; a click shows the sale. */
export function ShiftBillsDialog({ open, onClose, title, emptyText }: { open: boolean; onClose: () => void; title: string; emptyText: string }) {
  const { t } = useTranslation();
  const [sales, setSales] = useState<DayReportRow[][]>([]);
  const [loading, setLoading] = useState(open);
  const [shown, setShown] = useState<DayReportRow[] | null>(null);
  const [shownOpen, setShownOpen] = useState(open);
  // Where the list was scrolled: back from a bill it stands there again, not at the top.
  const listTop = useRef(0);
  if (shownOpen !== open) {
    setShownOpen(open);
    if (open) {
      setLoading(true);
      setShown(null);
    }
  }
  const scrollBack = useCallback((list: HTMLUListElement | null) => {
    if (list) list.scrollTop = listTop.current;
  }, []);
  const generation = useRef(0);
  useEffect(() => {
    const gen = ++generation.current;
    if (!open) return;
    listTop.current = 0;
    void dayReportBySale().then((answer) => {
      if (generation.current !== gen) return;
      setSales(answer.reports);
      setLoading(false);
    });
  }, [open]);

  return (
    <>
      <Modal open={open && !shown} onClose={onClose}>
        <div className="relative min-h-40 p-6">
          <DialogTitle as="h3" className="text-base font-semibold">
            {title}
          </DialogTitle>
          {loading ? (
            <LoadingCover label={t("LoadingReports")} />
          ) : sales.length === 0 ? (
            <p className="mt-4 text-sm text-gray-600">{emptyText}</p>
          ) : (
            <ul ref={scrollBack} onScroll={(e) => (listTop.current = e.currentTarget.scrollTop)} className="mt-4 max-h-[60vh] space-y-2 overflow-y-auto">
              {sales.map((rows) => (
                <li key={rows[0].salesheetID}>
                  <button type="button" onClick={() => setShown(rows)} className="w-full rounded-md border border-gray-200 px-4 py-2 text-left hover:bg-gray-50 dark:border-gray-600">
                    <span className="block font-medium">{rows[0].sellerName}</span>
                    {rows[0].ticketNo && (
                      <span className="block text-sm">
                        {t("ReceiptTicket")} {rows[0].ticketNo}
                      </span>
                    )}
                    <span className="flex justify-between gap-4 text-sm text-gray-500">
                      <span>{formatShortDateTime(rows[0].soldAt)}</span>
                      <span data-bill="summary" className="whitespace-nowrap tabular-nums text-gray-800 dark:text-gray-100">
                        {Object.values(billSummary(rows, t)).join(" · ")}
                      </span>
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <div className="bg-gray-50 px-6 py-3 text-right dark:bg-gray-900">
          <DialogCancelButton label={t("Close")} onClick={onClose} />
        </div>
      </Modal>
      {shown && <SaleReceiptView rows={shown} open={open} onClose={() => setShown(null)} />}
    </>
  );
}

