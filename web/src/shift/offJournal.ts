// The part of the open shift's sales that the signed journal does not hold:
// cloud-road sales (made before the till was registered, or queued) and
// product returns through the cloud. A registered till reports the journal's
// figures plus this part, so a registration in the middle of a shift keeps
// every sale of the shift in the report and the drawer.
import { cents, toCents, type Cents } from "../platform/money";

/** Browser storage: JSON text of {shiftId, date, totals in cents}. */
export const OFF_JOURNAL_KEY = "marlune.shiftOffJournal";

export interface OffJournalTotals {
  sales: Cents;
  discount: Cents;
  paid: Cents;
  debt: Cents;
  cash: Cents;
}

interface Stored {
  shiftId: string;
  date: string;
  totals: OffJournalTotals;
}

const ZERO: OffJournalTotals = { sales: cents(0), discount: cents(0), paid: cents(0), debt: cents(0), cash: cents(0) };

/** The off-journal part of this shift (its id and opening instant name it), or nothing. */
export function offJournalTotals(shift: { id?: string; date: string }): OffJournalTotals | undefined {
  try {
    const stored = JSON.parse(localStorage.getItem(OFF_JOURNAL_KEY) ?? "null") as Stored | null;
    if (!stored || stored.shiftId !== String(shift.id ?? "").trim() || stored.date !== shift.date) return undefined;
    const t = stored.totals ?? ZERO;
    const whole = (v: unknown) => cents(Number(v) || 0);
    return { sales: whole(t.sales), discount: whole(t.discount), paid: whole(t.paid), debt: whole(t.debt), cash: whole(t.cash) };
  } catch {
    return undefined;
  }
}

/** Adds one sale's or return's amounts (currency units, as the shift takes them) to the shift's off-journal part. */
export function addOffJournal(
  shift: { id?: string; date: string },
  add: { totalSales: number; totalDiscount: number; totalAmountPaid: number; totalStoreDebt: number; totalCash?: number },
): void {
  const now = offJournalTotals(shift) ?? ZERO;
  const totals: OffJournalTotals = {
    sales: cents(now.sales + toCents(add.totalSales)),
    discount: cents(now.discount + toCents(add.totalDiscount)),
    paid: cents(now.paid + toCents(add.totalAmountPaid)),
    debt: cents(now.debt + toCents(add.totalStoreDebt)),
    cash: cents(now.cash + toCents(add.totalCash)),
  };
  try {
    localStorage.setItem(OFF_JOURNAL_KEY, JSON.stringify({ shiftId: String(shift.id ?? "").trim(), date: shift.date, totals } satisfies Stored));
  } catch {
    // a full storage loses only the report's split, never a sale
  }
}

export function clearOffJournal(): void {
  try {
    localStorage.removeItem(OFF_JOURNAL_KEY);
  } catch {
    // storage failures are ignored
  }
}
