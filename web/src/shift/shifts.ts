// The open shift and its cash movements: kept locally, mirrored to the cloud
// when it can be reached. Cloud failures never stop local work.
import { logError, logInfo } from "../platform/log";
import { cloudBody, cloudGraphql } from "../platform/cloud/client";
import { withDatabase, errorText } from "../platform/db/database";
import { readSelectedBranch } from "../branches/db";
import { resolveAdminId } from "../fiscal/cloud";
import { fiscalStatus, fiscalTotals } from "../fiscal/commands";
import type { JournalTotals } from "../fiscal/types";
import { displayNameOf, getSessionUser } from "../identity/session";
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
export const CLOUD_SHIFT_KEY = "marlune.cloudShift";
export const SHIFT_CLOSED_EVENT = "marlune:shift-closed-remotely";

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

export async function addCashMovement(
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
  void syncCashMovements();
  return movement;
}

async function markSent(id: string): Promise<void> {
  await withDatabase((db) => db.execute("UPDATE cash_movements SET synced = 1 WHERE id = ?", [id]));
}

// ---- The cloud link ---------------------------------------------------------

interface CloudLink {
  localId: string;
  shiftID: string;
}

function readLink(): CloudLink | undefined {
  try {
    const raw = localStorage.getItem(CLOUD_SHIFT_KEY);
    if (!raw) return undefined;
    const link = JSON.parse(raw) as Partial<CloudLink>;
    return typeof link?.localId === "string" && typeof link.shiftID === "string" ? (link as CloudLink) : undefined;
  } catch {
    return undefined;
  }
}

export function writeCloudLink(localId: string, shiftID: string): void {
  try {
    localStorage.setItem(CLOUD_SHIFT_KEY, JSON.stringify({ localId, shiftID }));
  } catch {
    // storage failures are ignored
  }
}

export function removeCloudLink(): void {
  try {
    localStorage.removeItem(CLOUD_SHIFT_KEY);
  } catch {
    // storage failures are ignored
  }
}

export async function linkedCloudShiftId(): Promise<string | undefined> {
  const link = readLink();
  if (!link) return undefined;
  const [open] = await listShifts();
  return open?.id !== undefined && open.id === link.localId ? link.shiftID : undefined;
}

const CREATE_NEW_SHIFT = `mutation CreateNewShift($shift: String) {
  createNewShift(shift: $shift) {
    body
  }
}`;
const CLOSE_SHIFT = `mutation CloseShift($shift: String) {
  closeShift(shift: $shift) {
    body
  }
}`;
const RECORD_CASH_MOVEMENT = `mutation RecordCashMovement($movement: String) {
  recordCashMovement(movement: $movement) {
    body
  }
}`;
const GET_SHIFT_STATUS = `query GetShiftStatus($shiftID: ID!) {
  getShift(shiftID: $shiftID) {
    shiftID
    status
  }
}`;

export interface CloudMovement {
  id: string;
  type: CashType;
  amount: number;
  reason: string;
  note: string | null;
  createdAt: string;
  createdByName: string | null;
}

function cloudMovement(m: CashMovement): CloudMovement {
  return {
    id: m.id,
    type: m.type,
    amount: m.amountCents / 100,
    reason: m.reason,
    note: m.note ?? null,
    createdAt: m.createdAt,
    createdByName: m.createdByName ?? null,
  };
}

async function sellerName(): Promise<string | null> {
  try {
    const session = await getSessionUser();
    return "error" in session ? null : (displayNameOf(session.attributes) ?? null);
  } catch {
    return null;
  }
}

async function cloudShiftRecord(shift: ShiftRecord, extras?: Record<string, unknown>): Promise<string> {
  return JSON.stringify({
    date: shift.date,
    startTime: shift.startTime,
    endTime: shift.endTime,
    totalSales: shift.totalSales,
    totalDiscount: shift.totalDiscount,
    totalAmountPaid: shift.totalAmountPaid,
    totalStoreDebt: shift.totalStoreDebt,
    sellerName: await sellerName(),
    branchID: readSelectedBranch()?.branchID ?? null,
    ...extras,
  });
}

async function shiftCall(name: string, doc: string, field: string, shift: string): Promise<{ success: true; body: Record<string, unknown> } | { success: false; error: string }> {
  try {
    const text = await cloudBody(doc, field, { shift });
    if (!text) {
      void logError(`${name} returned no data`, { field });
      return { success: false, error: "EmptyResponse" };
    }
    const body = JSON.parse(text) as Record<string, unknown>;
    if (body.error) {
      void logError(`${name} returned an error`, { error: body.error });
      return { success: false, error: String(body.error) };
    }
    return { success: true, body };
  } catch (error) {
    void logError(`${name} failed`, { error: errorText(error) });
    return { success: false, error: errorText(error) };
  }
}

export async function openShiftInCloud(shift: ShiftRecord): Promise<{ success: true; shiftID?: string } | { success: false; error: string }> {
  const result = await shiftCall("openShiftInCloud", CREATE_NEW_SHIFT, "createNewShift", await cloudShiftRecord(shift));
  if (!result.success) return result;
  const id = result.body.shiftID;
  return { success: true, shiftID: id === undefined || id === null ? undefined : String(id) };
}

export async function saveShiftToCloud(
  shift: ShiftRecord,
  extras: { movements: CashMovement[]; cashSalesCents: number },
): Promise<{ success: boolean; error?: string }> {
  const record = await cloudShiftRecord(shift, {
    cashMovements: extras.movements.map(cloudMovement),
    cashSales: extras.cashSalesCents / 100,
  });
  const result = await shiftCall("saveShiftToCloud", CLOSE_SHIFT, "closeShift", record);
  return result.success ? { success: true } : result;
}

// ---- Movement upload ------------------------------------------------------

let syncing: Promise<void> | null = null;
const MAX_PASSES = 5;

async function syncRun(): Promise<void> {
  try {
    const [open] = await listShifts();
    if (!open?.id) return;
    const cloudId = await linkedCloudShiftId();
    if (!cloudId) return;
    for (let pass = 0; pass < MAX_PASSES; pass++) {
      const unsent = (await listMovements(open.id)).filter((m) => !m.synced);
      if (unsent.length === 0) return;
      for (const m of unsent) {
        let error: string | undefined;
        try {
          const text = await cloudBody(RECORD_CASH_MOVEMENT, "recordCashMovement", {
            movement: JSON.stringify({ ...cloudMovement(m), shiftID: cloudId }),
          });
          if (!text) error = "EmptyResponse";
          else {
            const body = JSON.parse(text) as { success?: boolean; error?: string };
            if (body.success !== true) error = body.error ?? "WentWrong";
          }
        } catch (e) {
          error = errorText(e);
        }
        if (error !== undefined) {
          if (error !== "NoOpenShift") void logError("cash movement not sent", { error, id: m.id });
          return;
        }
        await markSent(m.id);
      }
    }
  } catch (error) {
    void logError("syncCashMovements failed", { error: errorText(error) });
  }
}

/** One upload at a time: a call during a run answers that run. */
export function syncCashMovements(): Promise<void> {
  syncing ??= syncRun().finally(() => {
    syncing = null;
  });
  return syncing;
}

// ---- Remote close and reconcile --------------------------------------------

let closingRemotely = false;

export async function closeShiftLocallyFromRemote(data: { shiftID?: unknown } & Record<string, unknown>): Promise<void> {
  if (closingRemotely) return;
  closingRemotely = true;
  try {
    const [open] = await listShifts();
    if (!open) return;
    await closeShiftLocally();
    removeCloudLink();
    void logInfo("shift closed remotely", { shiftID: data.shiftID });
    window.dispatchEvent(new CustomEvent(SHIFT_CLOSED_EVENT, { detail: data }));
  } catch (error) {
    void logError("closeShiftLocallyFromRemote failed", { error: errorText(error) });
  } finally {
    closingRemotely = false;
  }
}

export async function reconcileShiftWithCloud(): Promise<void> {
  try {
    const cloudId = await linkedCloudShiftId();
    if (!cloudId) return;
    const data = await cloudGraphql<{ getShift?: { status?: string } | null }>(GET_SHIFT_STATUS, { shiftID: cloudId });
    if (data.getShift?.status === "CLOSED") await closeShiftLocallyFromRemote({ shiftID: cloudId });
  } catch (error) {
    void logError("reconcileShiftWithCloud failed", { error: errorText(error) });
  }
}

// ---- Journal totals ------------------------------------------------------------

/**
 * The shift's start as the journal writes times ("%Y-%m-%dT%H:%M:%SZ"): the
 * journal compares them as texts, so the form must match exactly.
 */
export function fromTs(shift: Pick<ShiftRecord, "date" | "startTime">): string | undefined {
  const d = new Date(shift.date);
  if (Number.isNaN(d.getTime())) return undefined;
  const [h, m] = String(shift.startTime ?? "").split(":");
  if (/^\d+$/.test(h ?? "") && /^\d+$/.test(m ?? "")) d.setHours(Number(h), Number(m), 0, 0);
  return `${d.toISOString().slice(0, 19)}Z`;
}

export async function shiftJournalTotals(shift: ShiftRecord): Promise<JournalTotals | undefined> {
  const from = fromTs(shift);
  if (!from) return undefined;
  const adminId = await resolveAdminId();
  if (!adminId) return undefined;
  const status = await fiscalStatus(adminId);
  if (!status.registered) return undefined;
  return fiscalTotals(adminId, from);
}
