// The open shift as the counter and the till login need it. The shift
// module (dialogs, cloud link, remote close) replaces this when it lands;
// until then the local `shift` table alone is used and nothing is linked.
import { withDatabase } from "../db/database";

export interface ShiftRecord {
  id?: number | string | null;
  date: string;
  startTime: string;
  endTime: string;
  totalSales: number;
  totalDiscount: number;
  totalAmountPaid: number;
  totalStoreDebt: number;
  totalCash?: number;
}

export type ShiftAdditions = Pick<ShiftRecord, "id" | "date" | "startTime" | "endTime"> & {
  totalSales: number;
  totalDiscount: number;
  totalAmountPaid: number;
  totalStoreDebt: number;
  totalCash?: number;
};

export function hasOpenShift(shift: ShiftRecord | null | undefined): shift is ShiftRecord {
  return !!shift && String(shift.id ?? "").trim() !== "";
}

export function listShifts(): Promise<ShiftRecord[]> {
  return withDatabase((db) => db.select<ShiftRecord>("SELECT * FROM shift ORDER BY id DESC"));
}

export async function openShiftRecord(): Promise<ShiftRecord | undefined> {
  return (await listShifts())[0];
}

export function updateShift(add: ShiftAdditions): Promise<void> {
  const id = String(add.id ?? "").trim();
  if (!id) return Promise.reject(new Error("updateShift: missing id"));
  const bound = /^-?\d+$/.test(id) ? Number(id) : id;
  return withDatabase(async (db) => {
    await db.execute(
      "UPDATE shift SET date = ?, startTime = ?, endTime = ?, totalSales = totalSales + ?, totalDiscount = totalDiscount + ?, " +
        "totalAmountPaid = totalAmountPaid + ?, totalStoreDebt = totalStoreDebt + ?, totalCash = COALESCE(totalCash, 0) + ? WHERE id = ?",
      [add.date, add.startTime, add.endTime, add.totalSales, add.totalDiscount, add.totalAmountPaid, add.totalStoreDebt, add.totalCash ?? 0, bound],
    );
  });
}

export function clearShiftTables(): Promise<void> {
  return withDatabase(async (db) => {
    await db.execute("DELETE FROM cash_movements");
    await db.execute("DELETE FROM shift");
  });
}

/** The cloud shift linked to the open local shift; none until shifts are linked. */
export async function linkedCloudShiftId(): Promise<string | undefined> {
  return undefined;
}

export const SHIFT_CLOSED_REMOTELY = "marlune:shift-closed-remotely";

/** Closes the local shift on a remote close and tells the counter. */
export async function closeShiftLocallyFromRemote(data: unknown): Promise<void> {
  const open = await openShiftRecord();
  if (!open) return;
  await clearShiftTables();
  window.dispatchEvent(new CustomEvent(SHIFT_CLOSED_REMOTELY, { detail: data }));
}

export async function reconcileShiftWithCloud(): Promise<void> {
  // Nothing is linked yet, so nothing is asked.
}
