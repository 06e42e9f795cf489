// The open shift and its cash movements as the till keeps them locally. The
// cloud side (link, mirror calls, upload, remote close) is in shiftCloud.ts.
import { withDatabase, errorText } from "../platform/db/database";
import { toUnits, type Cents } from "../platform/money";
import { addOffJournal, clearOffJournal } from "./offJournal";

export interface ShiftRecord {
  id?: string;
  date: string;
  startTime: string;
  endTime: string;
  totalSales: number;
  totalDiscount: number;
  totalAmountPaid: number;
  totalStoreDebt: number;
  totalCash?: number;
}

/** What a sale, refund or return adds to the open shift. */
export interface ShiftAmounts {
  totalSales: Cents;
  totalDiscount: Cents;
  totalAmountPaid: Cents;
  totalStoreDebt: Cents;
  totalCash: Cents;
}

export type CashType = "IN" | "OUT";

export interface CashMovement {
  id: string;
  shiftId: string;
  type: CashType;
  amountCents: number;
  reason: string;
  note?: string;
  createdAt: string;
  createdByName?: string;
  synced: boolean;
}

export const CASH_REASONS: Record<CashType, string[]> = {
  IN: ["OPENING_FLOAT", "CHANGE", "OTHER"],
  OUT: ["SUPPLIER", "EXPENSE", "WITHDRAWAL", "BANK_DEPOSIT", "OTHER"],
};

export const MAX_CASH_CENTS = 1_000_000_000;
export const MAX_NOTE = 200;

/** Cents of a typed amount, or undefined when it is not a valid cash amount. */
export function parseCashAmount(typed: string): number | undefined {
  const text = typed.trim().replace(",", ".");
  if (text === "") return undefined;
  const value = Number(text);
  if (!Number.isFinite(value)) return undefined;
  const cents = Math.round(Number(`${value}e2`));
  return cents > 0 && cents <= MAX_CASH_CENTS ? cents : undefined;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);

function shiftOf(row: Record<string, unknown>): ShiftRecord {
  return {
    id: row.id === null || row.id === undefined ? undefined : String(row.id),
    date: String(row.date ?? ""),
    startTime: String(row.startTime ?? ""),
    endTime: String(row.endTime ?? ""),
    totalSales: num(row.totalSales),
    totalDiscount: num(row.totalDiscount),
    totalAmountPaid: num(row.totalAmountPaid),
    totalStoreDebt: num(row.totalStoreDebt),
    totalCash: num(row.totalCash),
  };
}

function movementOf(row: Record<string, unknown>): CashMovement {
  const m: CashMovement = {
    id: String(row.id),
    shiftId: String(row.shiftId),
    type: row.type === "OUT" ? "OUT" : "IN",
    amountCents: num(row.amountCents),
    reason: typeof row.reason === "string" && row.reason ? row.reason : "OTHER",
    createdAt: String(row.createdAt ?? ""),
    synced: num(row.synced) === 1,
  };
  if (typeof row.note === "string" && row.note) m.note = row.note;
  if (typeof row.createdByName === "string" && row.createdByName) m.createdByName = row.createdByName;
  return m;
}

// ---- Local storage --------------------------------------------------------

export async function saveShift(shift: ShiftRecord): Promise<{ success: true; shift: ShiftRecord } | { success: false; error: string }> {
  try {
    return await withDatabase(async (db) => {
      const { lastInsertId } = await db.execute(
        "INSERT INTO shift (date, startTime, endTime, totalSales, totalDiscount, totalAmountPaid, totalStoreDebt, totalCash) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        [shift.date, shift.startTime, shift.endTime, shift.totalSales, shift.totalDiscount, shift.totalAmountPaid, shift.totalStoreDebt, shift.totalCash ?? 0],
      );
      let id: unknown = lastInsertId;
      if (id === null || id === undefined || id === 0) {
        const [row] = await db.select<{ id: unknown }>("SELECT last_insert_rowid() AS id");
        id = row?.id;
      }
      if (id === null || id === undefined || id === "") throw new Error("saveShift: could not resolve new row id");
      let rows = await db.select("SELECT * FROM shift WHERE id = ?", [Number(id)]);
      if (rows.length === 0) rows = await db.select("SELECT * FROM shift WHERE id = ?", [String(id)]);
      if (rows.length === 0) throw new Error("saveShift: inserted row not found");
      return { success: true as const, shift: shiftOf(rows[0]) };
    });
  } catch (error) {
    return { success: false, error: errorText(error) };
  }
}

export async function listShifts(): Promise<ShiftRecord[]> {
  const rows = await withDatabase((db) => db.select("SELECT * FROM shift ORDER BY id DESC"));
  return rows.map(shiftOf);
}

/** Adds a sale's or refund's amounts to the open shift. */
export async function updateShift(shift: ShiftRecord, options: { offJournal?: boolean } = {}): Promise<void> {
  const id = String(shift.id ?? "").trim();
  if (!id) throw new Error("updateShift: missing id");
  const key = /^-?\d+$/.test(id) ? Number(id) : id;
  await withDatabase((db) =>
    db.execute(
      "UPDATE shift SET date = ?, startTime = ?, endTime = ?, totalSales = totalSales + ?, totalDiscount = totalDiscount + ?, totalAmountPaid = totalAmountPaid + ?, totalStoreDebt = totalStoreDebt + ?, totalCash = COALESCE(totalCash, 0) + ? WHERE id = ?",
      [shift.date, shift.startTime, shift.endTime, shift.totalSales, shift.totalDiscount, shift.totalAmountPaid, shift.totalStoreDebt, shift.totalCash ?? 0, key],
    ),
  );
  if (options.offJournal) addOffJournal({ id, date: shift.date }, shift);
}

/** Adds amounts in cents to the shift; the table keeps currency units. */
export function addToShiftTotals(shift: ShiftRecord, add: ShiftAmounts, options: { offJournal?: boolean } = {}): Promise<void> {
  return updateShift(
    {
      id: shift.id,
      date: shift.date,
      startTime: shift.startTime,
      endTime: shift.endTime,
      totalSales: toUnits(add.totalSales),
      totalDiscount: toUnits(add.totalDiscount),
      totalAmountPaid: toUnits(add.totalAmountPaid),
      totalStoreDebt: toUnits(add.totalStoreDebt),
      totalCash: toUnits(add.totalCash),
    },
    options,
  );
}

export async function closeShiftLocally(): Promise<void> {
  await withDatabase(async (db) => {
    await db.execute("DELETE FROM daily_reports");
    await db.execute("DELETE FROM cash_movements");
    await db.execute("DELETE FROM shift");
  });
  clearOffJournal();
}

export async function clearShiftTables(): Promise<void> {
  await withDatabase(async (db) => {
    await db.execute("DELETE FROM cash_movements");
    await db.execute("DELETE FROM shift");
  });
  clearOffJournal();
}

export async function listMovements(shiftId: string): Promise<CashMovement[]> {
  const rows = await withDatabase((db) => db.select("SELECT * FROM cash_movements WHERE shiftId = ? ORDER BY createdAt ASC", [shiftId]));
  return rows.map(movementOf);
}

/** Writes a movement locally, not yet sent. */
export async function insertCashMovement(
  shiftId: string,
  type: CashType,
  cents: number,
  reason: string,
  note?: string,
  createdByName?: string,
): Promise<CashMovement> {
  const movement: CashMovement = {
    id: crypto.randomUUID(),
    shiftId,
    type,
    amountCents: cents,
    reason,
    createdAt: new Date().toISOString(),
    synced: false,
  };
  const n = note?.trim().slice(0, MAX_NOTE);
  if (n) movement.note = n;
  const by = createdByName?.trim();
  if (by) movement.createdByName = by;
  await withDatabase((db) =>
    db.execute(
      "INSERT INTO cash_movements (id, shiftId, type, amountCents, reason, note, createdAt, createdByName, synced) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      [movement.id, shiftId, type, cents, reason, movement.note ?? null, movement.createdAt, movement.createdByName ?? null, 0],
    ),
  );
  return movement;
}

export async function markCashMovementSent(id: string): Promise<void> {
  await withDatabase((db) => db.execute("UPDATE cash_movements SET synced = 1 WHERE id = ?", [id]));
}
