// The open shift's mirror in the cloud: the link between the local shift and
// the cloud's, the open and close calls, the movement upload and the close
// made from elsewhere. Cloud failures never stop local work.
import { logError, logInfo } from "../platform/log";
import { cloudBody, cloudGraphql } from "../platform/cloud/client";
import { errorText } from "../platform/db/database";
import { cents, toUnits } from "../platform/money";
import { readSelectedBranch } from "../branches/db";
import { displayNameOf, getSessionUser } from "../identity/session";
import { closeShiftLocally, insertCashMovement, listMovements, listShifts, markCashMovementSent, type CashMovement, type CashType, type ShiftRecord } from "./shifts";

export const CLOUD_SHIFT_KEY = "marlune.cloudShift";
export const SHIFT_CLOSED_EVENT = "marlune:shift-closed-remotely";

/** Writes a movement locally and starts sending it. */
export async function addCashMovement(...movement: Parameters<typeof insertCashMovement>): Promise<CashMovement> {
  const written = await insertCashMovement(...movement);
  void syncCashMovements();
  return written;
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
    amount: toUnits(cents(m.amountCents)),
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
    cashSales: toUnits(cents(extras.cashSalesCents)),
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
        await markCashMovementSent(m.id);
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
