// A sale journaled just before the program stopped may miss the page's books
// and its printed receipt: the books are written after the print. When the
// counter opens on a registered till, the day report and the open shift take
// in the journal's sales of the shift that they lack, and each is reported as
// owed its receipt (the print was not seen through).
import { fiscalGetReceipt, fiscalListReceipts } from "../fiscal/commands";
import type { ReceiptDetail } from "../fiscal/types";
import { addToDayReport, todaysDayReport, type DayReportLine } from "./dayReport";
import { sumPayments } from "./draft";
import { fiscalInfoOf } from "./fiscalRoad";
import { fromTs, type ShiftAmounts, type ShiftRecord } from "../shift";
import { cents, toUnits } from "../platform/money";
import { isBeingBooked, reportUnprinted } from "./afterSale";

const PAGE = 30;

function startOfToday(): number {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}

/** The journal's sales since `from` (ms) that the day report lacks, oldest first. */
async function unbookedSales(adminId: string, from: number): Promise<number[]> {
  const booked = new Set((await todaysDayReport()).map((r) => r.ticketNo).filter((n): n is string => !!n));
  const missing: number[] = [];
  let before: number | null = null;
  for (;;) {
    const page = await fiscalListReceipts(adminId, PAGE, before);
    for (const r of page) {
      if (Date.parse(r.ts) < from) return missing.reverse();
      if (!booked.has(r.ticketNo) && !isBeingBooked(adminId, r.seq)) missing.push(r.seq);
    }
    if (page.length < PAGE) return missing.reverse();
    before = page[page.length - 1].seq;
  }
}

/** The books of a journaled sale, as its own sale would have written them. */
async function book(r: ReceiptDetail, addToShift: (add: ShiftAmounts) => Promise<void>): Promise<void> {
  const cash = sumPayments(r.payments, "CASH");
  const card = sumPayments(r.payments, "CARD");
  const credit = sumPayments(r.payments, "CREDIT");
  const soldAt = new Date(r.ts).toISOString();
  const lines: DayReportLine[] = r.items.map((i) => ({
    productID: "",
    productName: i.label,
    categoryID: "UNCATEGORIZED",
    barcode: "no-barcode",
    productItem: "",
    quantity: i.quantityMilli / 1000,
    itemPrice: toUnits(i.unitPrice),
    total: toUnits(i.ttc),
    discount: 0,
    discountPrice: toUnits(i.discount),
    soldAt,
    vatRateBp: i.vatBp,
  }));
  const fiscal = fiscalInfoOf(r);
  const paid = cents(cash + card);
  await addToDayReport("", lines, toUnits(paid), toUnits(cents(r.cashGiven ?? cash)), r.operator ?? "", fiscal);
  await addToShift({ totalSales: r.total, totalDiscount: r.discount, totalAmountPaid: paid, totalStoreDebt: credit, totalCash: cash });
}

let running: Promise<void> | null = null;

/** One catch-up at a time; failures are written to the console and leave the rest for the next opening. */
export function catchUpJournal(adminId: string, shift: ShiftRecord, addToShift: (add: ShiftAmounts) => Promise<void>): Promise<void> {
  running ??= (async () => {
    try {
      const shiftStart = Date.parse(fromTs(shift) ?? "");
      const from = Math.max(startOfToday(), Number.isNaN(shiftStart) ? 0 : shiftStart);
      for (const seq of await unbookedSales(adminId, from)) {
        const sale = await fiscalGetReceipt(adminId, seq);
        await book(sale, addToShift);
        reportUnprinted({ adminId, seq, ticketNo: sale.ticketNo });
      }
    } catch (e) {
      console.error("Journal catch-up failed:", e);
    } finally {
      running = null;
    }
  })();
  return running;
}
