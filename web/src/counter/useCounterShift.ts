// The counter's shift: the open shift's record, its totals after each sale,
// and once per opening the journal's sales its books lack.
import { useCallback, useEffect, useRef, useState } from "react";
import { addToShiftTotals, listShifts, type ShiftAmounts, type ShiftRecord } from "../shift";
import type { KnownFiscalStatus } from "../checkout/fiscalRoad";
import { catchUpJournal } from "../checkout/journalCatchUp";
import { hasOpenShift } from "./shift";

export type CounterShift = ReturnType<typeof useCounterShift>;

export function useCounterShift(opened: ShiftRecord | null, status: KnownFiscalStatus | null, adminId: string | undefined) {
  const [shift, setShift] = useState<ShiftRecord | null>(hasOpenShift(opened) ? opened : null);
  const [shiftOpen, setShiftOpen] = useState(hasOpenShift(opened));
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const reloadShift = useCallback(async () => {
    const [again] = await listShifts();
    if (alive.current) setShift(again ?? null);
  }, []);

  const addToShift = useCallback(
    // offJournal: a sale the signed journal will not hold (the cloud road), kept apart for the shift report.
    async (add: ShiftAmounts, offJournal = false) => {
      if (!shift) return;
      await addToShiftTotals(shift, add, { offJournal });
      const [again] = await listShifts();
      if (alive.current) setShift(again ?? null);
    },
    [shift],
  );

  // Once per opening on a registered till with a shift: the journal's sales
  // that the page's books lack (the program stopped after the commit).
  const caughtUp = useRef(false);
  useEffect(() => {
    if (caughtUp.current || !status?.registered || !adminId || !shift || !hasOpenShift(shift)) return;
    caughtUp.current = true;
    void catchUpJournal(adminId, shift, addToShift);
  }, [status, adminId, shift, addToShift]);

  return { shift, setShift, shiftOpen, setShiftOpen, addToShift, reloadShift };
}
