// The open shift's totals as the fiscal journal counts them.
import { resolveAdminId } from "../fiscal/cloud";
import { fiscalStatus, fiscalTotals } from "../fiscal/commands";
import type { JournalTotals } from "../fiscal/types";
import type { ShiftRecord } from "./shifts";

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
