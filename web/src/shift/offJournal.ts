// The part of the open shift's sales that the signed journal does not hold:
// cloud-road sales (made before the till was registered, or queued) and
// product returns through the cloud. A registered till reports the journal's
// figures plus this part, so a registration in the middle of a shift keeps
// every sale of the shift in the report and the drawer.

/** Browser storage: JSON text of {shiftId, date, totals in cents}. */
export const OFF_JOURNAL_KEY = "marlune.shiftOffJournal";

/** Cents. */
export interface OffJournalTotals {
  sales: number;
  discount: number;
  paid: number;
  debt: number;
  cash: number;
}

interface Stored {
  shiftId: string;
  date: string;
  totals: OffJournalTotals;
}

const ZERO: OffJournalTotals = { sales: 0, discount: 0, paid: 0, debt: 0, cash: 0 };
const cents = (v: unknown) => Math.round((Number(v) || 0) * 100);

/** The off-journal part of this shift (its id and opening instant name it), or nothing. */
export function offJournalTotals(shift: { id?: string; date: string }): OffJournalTotals | undefined {
  try {
    const stored = JSON.parse(localStorage.getItem(OFF_JOURNAL_KEY) ?? "null") as Stored | null;
    if (!stored || stored.shiftId !== String(shift.id ?? "").trim() || stored.date !== shift.date) return undefined;
    const t = stored.totals ?? ZERO;
    const whole = (v: unknown) => Math.round(Number(v) || 0);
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
    sales: now.sales + cents(add.totalSales),
    discount: now.discount + cents(add.totalDiscount),
    paid: now.paid + cents(add.totalAmountPaid),
    debt: now.debt + cents(add.totalStoreDebt),
    cash: now.cash + cents(add.totalCash),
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
