import { listShifts, type ShiftRecord } from "../shift";

/** A shift record counts as open when its id, as text and trimmed, is not empty. */
export function hasOpenShift(shift: ShiftRecord | null | undefined): shift is ShiftRecord {
  return !!shift && String(shift.id ?? "").trim() !== "";
}

/** The open shift: the first of the list, or none. */
export async function openShiftRecord(): Promise<ShiftRecord | undefined> {
  return (await listShifts())[0];
}
