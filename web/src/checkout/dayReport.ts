// The local day report: one row per sold line, a shared salesheetID per sale.
// It feeds the day's bills and re-prints; writes never fail the sale.
import { withDatabase } from "../platform/db/database";
import { cents, toCents, toUnits, type Cents } from "../platform/money";
import type { ReceiptFiscalInfo } from "./types";

export interface DayReportRow {
  saleID: string;
  profileID: string;
  productID: string;
  sellerName: string;
  barcode: string | number | null;
  categoryID: string;
  productItem: string;
  salesheetID: string;
  productName: string;
  quantity: number;
  itemPrice: number;
  total: number;
  discount: number;
  discountPrice: number;
  amountPaid: number;
  amountGiven: number;
  soldAt: string;
  vatRateBp: number | null;
  ticketNo: string | null;
  fiscal: string | null;
}

export interface DayReportLine {
  productID?: string;
  productName?: string;
  categoryID?: string;
  barcode?: string;
  productItem?: string;
  quantity?: number;
  itemPrice?: number;
  total?: number;
  discount?: number;
  discountPrice?: number;
  soldAt?: string;
  vatRateBp?: number | null;
}

const COLUMNS =
  "saleID, profileID, productID, sellerName, barcode, categoryID, productItem, salesheetID, productName, quantity, itemPrice, total, discount, discountPrice, amountPaid, amountGiven, soldAt, vatRateBp, ticketNo, fiscal";

export async function addToDayReport(
  employeeId: string,
  lines: DayReportLine[],
  amountPaid: number,
  amountGiven: number,
  sellerName: string,
  fiscal?: ReceiptFiscalInfo,
): Promise<void> {
  if (lines.length === 0) return;
  try {
    // One statement for the whole sale: all its rows are written, or none.
    const salesheetID = crypto.randomUUID();
    const profileID = employeeId || crypto.randomUUID();
    const fiscalText = fiscal ? JSON.stringify(fiscal) : null;
    const row = `(${COLUMNS.split(", ").map(() => "?").join(", ")})`;
    const values = lines.flatMap((l) => [
      crypto.randomUUID(),
      profileID,
      l.productID ?? null,
      sellerName,
      l.barcode ?? null,
      l.categoryID ?? null,
      l.productItem ?? null,
      salesheetID,
      l.productName ?? null,
      l.quantity ?? null,
      l.itemPrice ?? null,
      l.total ?? null,
      l.discount ?? null,
      l.discountPrice ?? null,
      amountPaid,
      amountGiven,
      l.soldAt ?? new Date().toISOString(),
      l.vatRateBp ?? null,
      fiscal?.ticketNo ?? null,
      fiscalText,
    ]);
    await withDatabase((db) => db.execute(`INSERT INTO daily_reports (${COLUMNS}) VALUES ${lines.map(() => row).join(", ")}`, values));
  } catch (error) {
    console.error("day report write failed", error);
  }
}

function localDayBounds(now = new Date()): [string, string] {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 0, 0, 0, 0);
  const end = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 23, 59, 59, 999);
  return [start.toISOString(), end.toISOString()];
}

export async function todaysDayReport(): Promise<DayReportRow[]> {
  const [start, end] = localDayBounds();
  const rows = await withDatabase((db) =>
    db.select<DayReportRow>(`SELECT ${COLUMNS} FROM daily_reports WHERE soldAt BETWEEN ? AND ? ORDER BY soldAt`, [start, end]),
  );
  return rows.map((r) => ({ ...r, vatRateBp: r.vatRateBp ?? null, ticketNo: r.ticketNo ?? null, fiscal: r.fiscal ?? null }));
}

export async function dayReportBySale(): Promise<
  { reports: DayReportRow[][]; success: true } | { error: "WentWrong"; success: false; reports: [] }
> {
  try {
    const groups = new Map<string, DayReportRow[]>();
    for (const row of await todaysDayReport()) {
      const group = groups.get(row.salesheetID);
      if (group) group.push(row);
      else groups.set(row.salesheetID, [row]);
    }
    return { reports: [...groups.values()], success: true };
  } catch {
    return { error: "WentWrong", success: false, reports: [] };
  }
}

export async function purgeOldDayReports(): Promise<void> {
  const [start] = localDayBounds();
  try {
    await withDatabase((db) => db.execute("DELETE FROM daily_reports WHERE soldAt < ?", [start]));
  } catch (error) {
    console.error("day report purge failed", error);
  }
}

export async function clearDayReport(): Promise<void> {
  await withDatabase((db) => db.execute("DELETE FROM daily_reports"));
}

/**
 * Takes back a returned line from the day report. A partial return (fewer
 * units than the row holds) reduces the row by the returned share instead of
 * removing it, so the day's totals stay right.
 */
export async function takeDayReportRow(
  productId: string | undefined,
  soldAt: string | undefined,
  returnedQuantity?: number,
): Promise<{ total: number; discountPrice: number } | undefined> {
  if (!productId || !soldAt) return undefined;
  return withDatabase(async (db) => {
    const rows = await db.select<{ saleID: string; total: unknown; discountPrice: unknown; quantity: unknown }>(
      "SELECT saleID, total, discountPrice, quantity FROM daily_reports WHERE productID = ? AND soldAt = ? LIMIT 1",
      [productId, soldAt],
    );
    const row = rows[0];
    if (!row) return undefined;
    // The row keeps currency units, and so does the answer.
    const total = toCents(row.total);
    const discountPrice = toCents(row.discountPrice);
    const quantity = Number(row.quantity) || 0;
    const partial = returnedQuantity !== undefined && returnedQuantity > 0 && returnedQuantity < quantity;
    if (!partial) {
      await db.execute("DELETE FROM daily_reports WHERE saleID = ?", [row.saleID]);
      return { total: toUnits(total), discountPrice: toUnits(discountPrice) };
    }
    // The returned share in whole cents; what stays is the rest, so the two add up.
    const taken = (c: Cents) => cents(Math.round((c * returnedQuantity) / quantity));
    const takenTotal = taken(total);
    const takenDiscount = taken(discountPrice);
    await db.execute("UPDATE daily_reports SET quantity = ?, total = ?, discountPrice = ? WHERE saleID = ?", [
      Math.round((quantity - returnedQuantity) * 1000) / 1000,
      toUnits(cents(total - takenTotal)),
      toUnits(cents(discountPrice - takenDiscount)),
      row.saleID,
    ]);
    return { total: toUnits(takenTotal), discountPrice: toUnits(takenDiscount) };
  });
}
