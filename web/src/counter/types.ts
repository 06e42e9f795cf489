import type { CatalogueItem } from "../platform/store";
import type { BusinessRow } from "../business/db";
import type { Employee } from "../staff/db";
import type { ShiftRecord } from "../shift";

export interface SalesCounterProps {
  catalogue: CatalogueItem[];
  /** The catalogue is still being read: scans wait for it, the search says so. */
  catalogueLoading?: boolean;
  business: BusinessRow | null;
  employee: Employee;
  shift: ShiftRecord | null;
  displayName?: string;
  onLogout: () => void;
  onLogoutAfterShiftClosed: () => void;
  onShiftOpened: (shift: ShiftRecord) => void;
  /** A dialog of the screen around the counter is open over it: the keys are that dialog's. */
  outerDialogOpen?: boolean;
}

/** The counter's dialogs; one is open at a time. */
export type CounterDialog =
  | "confirm"
  | "credit"
  | "custom"
  | "picker"
  | "held"
  | "printer"
  | "openShift"
  | "needShift"
  | "logoutWarn"
  | "shiftReport"
  | "cash"
  | "till"
  | "help"
  | "history"
  | "refund"
  | "return"
  | "bills"
  | "remoteClosed";
