// What follows a sale, on either road. Once the journal answered the sale is done:
// the receipt goes out first, the page's own books (day report, shift totals)
// are written after it, and a problem of a later step is reported as that
// step's, with the receipt's duplicate print one press away — never as a
// refused sale that the cashier would register (and journal) again.
import { FiscalOutboxSync } from "../fiscal/sync";
import type { AtkReceipt } from "../fiscal/types";
import { CodedError } from "../fiscal/errors";
import type { CommittedReceipt, Duplicate } from "../fiscal/types";
import { printReasonKey, type CouponPrintInfo, type PrintableReceipt, type PrintResult } from "../printing";
import { addToDayReport } from "./dayReport";
import { sumPayments, type CartLine } from "./draft";
import type { ReceiptFiscalInfo } from "./types";
import type { ShiftAmounts } from "../shift";
import { cents, toCents, toUnits, type Cents } from "../platform/money";
import { receiptFiscalInfo, soldLines } from "./fiscalRoad";

type T = (key: string, options?: Record<string, unknown>) => string;

/** A journaled sale whose receipt the cashier has not got. */
export interface UnprintedReceipt {
  adminId: string;
  seq: number;
  ticketNo: string;
  /** The step's problem, in the cashier's language; none when the program stopped before printing. */
  problem?: string;
}

// The receipts still owed, kept for the program's life: the counter is built
// afresh at every login, and the notice must outlive it.
let unprinted: UnprintedReceipt[] = [];
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

export const unprintedReceipts = () => unprinted;

export function subscribeUnprinted(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export function reportUnprinted(receipt: UnprintedReceipt): void {
  unprinted = [...unprinted.filter((u) => !(u.adminId === receipt.adminId && u.seq === receipt.seq)), receipt];
  changed();
}

export function dismissUnprinted(adminId: string, seq: number): void {
  unprinted = unprinted.filter((u) => !(u.adminId === adminId && u.seq === seq));
  changed();
}

// Sales whose books are being written, by business and entry: the catch-up
// at the counter's opening leaves them to their own sale.
const booking = new Set<string>();
export const isBeingBooked = (adminId: string, seq: number) => booking.has(`${adminId}:${seq}`);

export interface AfterSaleContext {
  adminId: string;
  employeeId: string;
  /** The counter's cashier name (may be empty). */
  cashier: string;
  /** The name the coupon block carries: the cashier name, else the employee id. */
  operator: string;
  /** The amount-given field as a number. */
  amountGiven: number;
  clientName?: string;
  couponInfo: (atk: AtkReceipt | null, operator: string) => Promise<CouponPrintInfo | undefined>;
  print: (receipt: PrintableReceipt) => Promise<PrintResult>;
  addToShift: (add: ShiftAmounts) => Promise<void>;
  t: T;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The cashier's text for a receipt that did not print; none when no printer is set up. */
export function printProblemText(result: PrintResult, t: T): string | undefined {
  if (result.printed || result.reason === "config_missing") return undefined;
  if (result.reason === "fiscal_device_error") return `${t("FiscalDeviceError")} ${result.detail ?? ""}`.trim();
  return t(printReasonKey(result.reason));
}

/** Everything after the commit, in the background; never throws. */
export async function afterFiscalSale(ctx: AfterSaleContext, cart: CartLine[], receipt: CommittedReceipt): Promise<void> {
  const key = `${ctx.adminId}:${receipt.seq}`;
  const owed = (problem: string) => reportUnprinted({ adminId: ctx.adminId, seq: receipt.seq, ticketNo: String(receipt.ticketNo ?? ""), problem });
  booking.add(key);
  try {
    void FiscalOutboxSync(ctx.adminId);
    let sold: CartLine[];
    let fiscal: ReturnType<typeof receiptFiscalInfo>;
    try {
      sold = soldLines(cart, receipt);
      fiscal = receiptFiscalInfo(receipt);
    } catch (e) {
      // An answer that cannot be read: the journal's own copy can still be
      // printed, and the next opening of the counter books it.
      owed(`${ctx.t("PrintFailed")} (${messageOf(e)})`);
      return;
    }
    const cash = sumPayments(fiscal.payments, "CASH");
    const card = sumPayments(fiscal.payments, "CARD");
    const paid = cents(cash + card);
    try {
      const atk = await ctx.couponInfo(receipt.atk, ctx.operator);
      const result = await ctx.print({
        sales: sold.map((l) => ({ ...l, vatRateBp: l.vatRateBp ?? undefined })),
        total: toUnits(receipt.quote.ttc),
        amountPaid: toUnits(paid),
        amountGiven: ctx.amountGiven,
        storeDebt: fiscal.credit > 0,
        clientName: ctx.clientName,
        date: receipt.ts,
        cashier: ctx.cashier,
        fiscal: { ...fiscal, atk } as PrintableReceipt["fiscal"],
      });
      const problem = printProblemText(result, ctx.t);
      if (problem) owed(problem);
    } catch (e) {
      owed(`${ctx.t("PrintFailed")} (${messageOf(e)})`);
    }
    try {
      await addToDayReport(ctx.employeeId, sold, toUnits(paid), ctx.amountGiven, ctx.cashier, fiscal);
      await ctx.addToShift({
        totalSales: receipt.quote.ttc,
        totalDiscount: receipt.quote.discount,
        totalAmountPaid: paid,
        totalStoreDebt: cents(fiscal.credit),
        totalCash: cash,
      });
    } catch (e) {
      console.error("Local sale reports not updated:", e);
    }
  } finally {
    booking.delete(key);
  }
}

/** A sale the cloud took, or its queue holds. */
export interface CloudSoldSale {
  employeeId: string;
  cashier: string;
  /** The lines as sent, the order discount spread over them. */
  lines: CartLine[];
  /** The lines as printed: the cloud's VAT rates where it answered. */
  receiptLines: CartLine[];
  total: Cents;
  paid: Cents;
  given: Cents;
  card: Cents;
  storeDebt: boolean;
  clientName: string;
  selectedClient: PrintableReceipt["selectedClient"];
  fiscal?: ReceiptFiscalInfo;
  /** The day report holds it already (the online call and the queue write it themselves). */
  booked: boolean;
}

export interface CloudAfterSaleContext {
  addToShift: (add: ShiftAmounts, offJournal: boolean) => Promise<void>;
  /** Empties the counter for the next sale. */
  clear: () => void;
  /** Sends the receipt out; its outcome is the printer's to report. */
  print: (receipt: PrintableReceipt) => void;
}

/**
 * What follows a cloud-road sale: the day report, the shift's totals (kept
 * apart from the journal's), a new cart, the receipt. A shift not updated is
 * logged, never a refused sale: the cloud holds it.
 */
export async function afterCloudSale(ctx: CloudAfterSaleContext, sale: CloudSoldSale): Promise<void> {
  if (!sale.booked) await addToDayReport(sale.employeeId, sale.receiptLines, toUnits(sale.paid), toUnits(sale.given), sale.cashier, sale.fiscal);
  try {
    await ctx.addToShift(
      {
        totalSales: sale.total,
        totalDiscount: cents(sale.lines.reduce((s, l) => s + toCents(l.discountPrice), 0)),
        totalAmountPaid: sale.paid,
        totalStoreDebt: cents(sale.storeDebt ? Math.max(sale.total - sale.paid, 0) : 0),
        totalCash: cents(Math.max(sale.paid - sale.card, 0)),
      },
      true,
    );
  } catch (e) {
    console.error("Local sale reports not updated:", e);
  }
  ctx.clear();
  ctx.print({
    sales: sale.receiptLines.map((l) => ({ ...l, vatRateBp: l.vatRateBp ?? undefined })),
    total: toUnits(sale.total),
    amountPaid: toUnits(sale.paid),
    amountGiven: toUnits(sale.given),
    storeDebt: sale.storeDebt,
    clientName: sale.clientName,
    selectedClient: sale.selectedClient,
    date: new Date().toISOString(),
    cashier: sale.cashier,
    fiscal: sale.fiscal as PrintableReceipt["fiscal"],
  });
}

/**
 * Prints an owed receipt as a duplicate (the original may have reached the
 * customer before the program stopped). Answers the problem's text, or nothing
 * once printed; the notice stays while it is not printed.
 */
export async function printOwedReceipt(
  owed: UnprintedReceipt,
  recordDuplicate: (adminId: string, seq: number) => Promise<Duplicate>,
  printDuplicate: (duplicate: Duplicate) => Promise<string | undefined>,
  t: T,
): Promise<string | undefined> {
  let problem: string | undefined;
  try {
    problem = await printDuplicate(await recordDuplicate(owed.adminId, owed.seq));
  } catch (e) {
    problem = `${t("WentWrong")} (${e instanceof CodedError ? e.code : messageOf(e)})`;
  }
  if (problem) reportUnprinted({ ...owed, problem });
  else dismissUnprinted(owed.adminId, owed.seq);
  return problem;
}
