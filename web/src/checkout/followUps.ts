// What the counter does after a re-print, a refund or a product return, and
// the cloud road's "Print Bill": the receipt printed, the day report and the
// open shift kept in step. None of these throws to its dialog.
import { FiscalOutboxSync } from "../fiscal/sync";
import type { AtkReceipt } from "../fiscal/types";
import type { CreditNote, ReceiptDetail } from "../fiscal/types";
import {
  PrintDispatcher,
  parseReceiptFiscalInfo,
  printReasonKey,
  type CouponPrintInfo,
  type PrintableReceipt,
  type PrintableSaleLine,
  type ReceiptBusiness,
  type ReceiptFiscalInfo,
  type ReceiptLabels,
} from "../printing";
import { addToShiftTotals, type ShiftAmounts, type ShiftRecord } from "../shift";
import { cents, toCents, toUnits, unitPriceUnits } from "../platform/money";
import type { ReturnAnswer, ReturnRecord } from "../receipts/cloud";
import { addToDayReport, todaysDayReport, takeDayReportRow, type DayReportLine, type DayReportRow } from "./dayReport";
import { sumPayments } from "./draft";
import { fiscalInfoOf } from "./fiscalRoad";


type T = (key: string, options?: Record<string, unknown>) => string;

/** What the follow-ups take from the counter screen. */
export interface FollowUpContext {
  adminId: string;
  employeeId: string;
  /** The counter's cashier name. */
  cashier: string;
  labels: ReceiptLabels;
  business?: ReceiptBusiness | null;
  /** The kept shift, when one is open. */
  shift?: ShiftRecord | null;
  /** Reads the shift again after its totals changed. */
  reloadShift?: () => Promise<unknown>;
  /** The coupon block of a receipt (the counter's couponPrintInfoFor); `sendFirst` runs a send round before. */
  couponInfo: (atk: AtkReceipt | null, operator: string, reason: string | undefined, sendFirst: boolean) => Promise<CouponPrintInfo | undefined>;
  /** The cloud's product return (Part of the receipts screens). */
  createProductReturn?: (record: ReturnRecord) => Promise<ReturnAnswer>;
  t: T;
}

// offJournal: a cloud return, which the signed journal does not hold.
async function addToShift(ctx: FollowUpContext, add: ShiftAmounts, offJournal = false): Promise<void> {
  const shift = ctx.shift;
  if (!shift?.id) return;
  await addToShiftTotals(shift, add, { offJournal });
  await ctx.reloadShift?.();
}

/** The re-print of a journaled sale; answers the print problem's text, or nothing. */
export async function printDuplicate(ctx: FollowUpContext, { receipt: r, duplicateNo }: { receipt: ReceiptDetail; duplicateNo: number }): Promise<string | undefined> {
  void FiscalOutboxSync(ctx.adminId);
  try {
    const atk = await ctx.couponInfo(r.atk, r.operator ?? "", undefined, false);
    const cash = sumPayments(r.payments, "CASH");
    const card = sumPayments(r.payments, "CARD");
    const credit = sumPayments(r.payments, "CREDIT");
    const fiscal: ReceiptFiscalInfo = { ...fiscalInfoOf(r), duplicateNo, atk };
    const receipt: PrintableReceipt = {
      sales: r.items.map((i) => ({
        categoryID: "",
        productID: "",
        productName: i.label,
        quantity: i.quantityMilli / 1000,
        itemPrice: toUnits(i.unitPrice),
        total: toUnits(i.ttc),
        discount: 0,
        discountPrice: toUnits(i.discount),
        soldAt: r.ts,
        vatRateBp: i.vatBp,
      })),
      total: toUnits(r.total),
      amountPaid: toUnits(cents(cash + card)),
      amountGiven: toUnits(cents(r.cashGiven ?? cash)),
      storeDebt: credit > 0,
      clientName: r.customer ?? undefined,
      date: r.ts,
      cashier: r.operator ?? undefined,
      fiscal,
    };
    const result = await PrintDispatcher(receipt, ctx.labels, ctx.business);
    return result.printed ? undefined : ctx.t(printReasonKey(result.reason));
  } catch {
    return ctx.t("PrintFailed");
  }
}

function creditNoteLines(n: CreditNote, categoryID: string, sign: 1 | -1): PrintableSaleLine[] {
  return n.lines.map((l) => ({
    categoryID,
    productID: l.productId,
    productName: l.label,
    quantity: (sign * l.quantityMilli) / 1000,
    itemPrice: l.quantityMilli ? (l.ttc * 10) / l.quantityMilli : 0,
    total: toUnits(cents(sign * l.ttc)),
    discount: 0,
    discountPrice: 0,
    soldAt: n.ts,
    vatRateBp: l.vatBp,
  }));
}

/** After a refund: print the credit note, return stock, book it; answers the texts to show, or nothing. */
export async function onRefunded(ctx: FollowUpContext, n: CreditNote, restock: boolean): Promise<string | undefined> {
  const texts: string[] = [];
  void FiscalOutboxSync(ctx.adminId);
  const fiscal: ReceiptFiscalInfo = {
    ticketNo: n.number,
    creditNoteFor: n.originalTicketNo,
    vat: n.vat.map((v) => ({ rateBp: v.vatBp, base: v.baseHt, vat: v.vat })),
    ht: n.ht,
    tva: n.tva,
    credit: 0,
    change: 0,
    payments: n.payments,
    rounding: n.rounding,
  };
  try {
    fiscal.atk = await ctx.couponInfo(n.atk, ctx.cashier, n.reason, true);
    const result = await PrintDispatcher(
      {
        sales: creditNoteLines(n, "", 1),
        total: toUnits(n.total),
        amountPaid: toUnits(n.total),
        amountGiven: 0,
        storeDebt: false,
        clientName: n.customer ?? undefined,
        date: n.ts,
        cashier: ctx.cashier,
        fiscal,
      },
      ctx.labels,
      ctx.business,
    );
    if (!result.printed && result.reason !== "config_missing") texts.push(ctx.t(printReasonKey(result.reason)));
  } catch {
    texts.push(ctx.t("PrintFailed"));
  }

  if (restock) {
    for (const l of n.lines) {
      if (!l.productId || l.productId === "custom") continue;
      const record: ReturnRecord = {
        productID: l.productId,
        returnType: "CUSTOMER_RETURN",
        reason: "OTHER",
        quantity: l.quantityMilli / 1000,
        stockAction: "RESTOCK",
        creditNote: n.number,
        note: n.reason,
      };
      if (ctx.cashier) record.createdByName = ctx.cashier;
      let ok: boolean;
      try {
        const answer = await ctx.createProductReturn?.(record);
        ok = answer?.success !== false && answer !== undefined;
      } catch {
        ok = false;
      }
      if (!ok) {
        texts.push(ctx.t("RefundStockFailed"));
        break;
      }
    }
  }

  try {
    const negated: ReceiptFiscalInfo = {
      ...fiscal,
      atk: undefined,
      vat: fiscal.vat.map((v) => ({ rateBp: v.rateBp, base: -v.base, vat: -v.vat })),
      ht: -n.ht,
      tva: -n.tva,
      payments: n.payments.map((p) => ({ method: p.method as ReceiptFiscalInfo["payments"][number]["method"], amount: -p.amount })),
      rounding: -n.rounding,
      credit: 0,
      change: 0,
    };
    const lines: DayReportLine[] = creditNoteLines(n, "UNCATEGORIZED", -1).map((l) => ({ ...l, vatRateBp: l.vatRateBp ?? null }));
    const paidBack = cents(-(n.total + n.rounding));
    await addToDayReport(ctx.employeeId, lines, toUnits(paidBack), 0, ctx.cashier, negated);
    await addToShift(ctx, {
      totalSales: cents(-n.total),
      totalDiscount: cents(0),
      totalAmountPaid: paidBack,
      totalStoreDebt: cents(0),
      totalCash: cents(-sumPayments(n.payments, "CASH")),
    });
  } catch (error) {
    console.error("Local reports not updated for the refund:", error);
  }
  return texts.length ? texts.join(" ") : undefined;
}

/** A product return through the cloud, printed and booked; answers the cloud's answer as it came. */
export async function submitProductReturn(ctx: FollowUpContext, record: ReturnRecord): Promise<ReturnAnswer> {
  if (!ctx.createProductReturn) throw new Error("product returns are not available");
  const sent: ReturnRecord = { ...record };
  if (ctx.cashier) sent.createdByName = ctx.cashier;
  else delete sent.createdByName;
  const answer = await ctx.createProductReturn(sent);
  try {
    const c = answer.success ? answer.creditNote : undefined;
    if (c) {
      const amount = cents(Number(c.amount ?? 0));
      const back = cents(-amount);
      const quantity = Number(c.quantity ?? 0);
      const line: PrintableSaleLine = {
        categoryID: "UNCATEGORIZED",
        productID: String(record.productID ?? ""),
        productName: c.productName ?? "",
        quantity,
        itemPrice: unitPriceUnits(amount, quantity),
        total: toUnits(amount),
        discount: 0,
        discountPrice: 0,
        soldAt: c.date,
        vatRateBp: c.vatRateBp,
      };
      const fiscal: ReceiptFiscalInfo = {
        ticketNo: c.number ?? "",
        creditNoteFor: c.originalReceiptNo,
        vat: [{ rateBp: c.vatRateBp ?? 0, base: c.ht ?? 0, vat: c.tva ?? 0 }],
        ht: c.ht ?? 0,
        tva: c.tva ?? 0,
        credit: 0,
        change: 0,
        payments: [],
        rounding: 0,
      };
      void PrintDispatcher(
        { sales: [line], total: toUnits(amount), amountPaid: toUnits(amount), amountGiven: 0, storeDebt: false, date: c.date, cashier: ctx.cashier, fiscal },
        ctx.labels,
        ctx.business,
      ).catch(() => undefined);
      const negated: ReceiptFiscalInfo = {
        ...fiscal,
        payments: [],
        vat: fiscal.vat.map((v) => ({ rateBp: v.rateBp, base: -v.base, vat: -v.vat })),
        ht: -fiscal.ht,
        tva: -fiscal.tva,
      };
      await addToDayReport(
        ctx.employeeId,
        [{ ...line, quantity: -quantity, total: toUnits(back), vatRateBp: line.vatRateBp ?? null }],
        toUnits(back),
        0,
        ctx.cashier,
        negated,
      );
      await addToShift(ctx, { totalSales: back, totalDiscount: cents(0), totalAmountPaid: back, totalStoreDebt: cents(0), totalCash: back }, true);
    } else if (answer?.success !== false && record.returnType === "CUSTOMER_RETURN" && record.stockAction === "RESTOCK" && record.soldAt) {
      const row = await takeDayReportRow(record.productID, record.soldAt, Number(record.quantity) || undefined);
      if (row) {
        const back = cents(-toCents(row.total));
        await addToShift(ctx, { totalSales: back, totalDiscount: cents(-toCents(row.discountPrice)), totalAmountPaid: back, totalStoreDebt: cents(0), totalCash: back }, true);
      }
    }
  } catch {
    // bookkeeping is best effort; the return is recorded
  }
  return answer;
}

/** The rows of the latest sale of the day: the group whose latest soldAt is latest (a later group wins a tie). */
export function lastSale(rows: DayReportRow[]): DayReportRow[] | undefined {
  const groups = new Map<string, DayReportRow[]>();
  for (const row of rows) {
    const g = groups.get(row.salesheetID);
    if (g) g.push(row);
    else groups.set(row.salesheetID, [row]);
  }
  let best: DayReportRow[] | undefined;
  let bestAt = -Infinity;
  for (const g of groups.values()) {
    const at = Math.max(...g.map((r) => Date.parse(r.soldAt) || 0));
    if (at >= bestAt) {
      best = g;
      bestAt = at;
    }
  }
  return best;
}

const num = (v: unknown) => Number(v) || 0;

/** The cloud road's "Print Bill": re-prints the day's last sale; answers the text to show, or nothing. */
export async function printLastBill(ctx: Pick<FollowUpContext, "labels" | "business" | "t">): Promise<string | undefined> {
  try {
    const rows = await todaysDayReport();
    const sale = rows.length ? lastSale(rows) : undefined;
    if (!sale?.length) return ctx.t("NoSales");
    const first = sale[0];
    const fiscal = parseReceiptFiscalInfo(first.fiscal);
    const receipt: PrintableReceipt = {
      sales: sale.map((r) => ({
        categoryID: r.categoryID?.trim() || "UNCATEGORIZED",
        barcode: r.barcode === null || r.barcode === undefined ? undefined : String(r.barcode),
        productItem: r.productItem,
        productName: r.productName,
        productID: r.productID,
        discount: num(r.discount),
        total: num(r.total),
        itemPrice: num(r.itemPrice),
        quantity: num(r.quantity),
        discountPrice: num(r.discountPrice),
        soldAt: r.soldAt,
        vatRateBp: r.vatRateBp ?? undefined,
      })) as PrintableSaleLine[],
      total: sale.reduce((s, r) => s + num(r.total), 0),
      amountPaid: num(first.amountPaid),
      amountGiven: num(first.amountGiven),
      storeDebt: (fiscal?.credit ?? 0) > 0,
      date: sale[sale.length - 1].soldAt,
      cashier: first.sellerName,
      fiscal,
    };
    const result = await PrintDispatcher(receipt, ctx.labels, ctx.business);
    return result.printed ? undefined : ctx.t(printReasonKey(result.reason));
  } catch {
    return ctx.t("PrintFailed");
  }
}
