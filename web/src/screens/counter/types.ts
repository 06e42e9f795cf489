import type { CatalogueItem } from "../../app/store";
import type { BusinessRow } from "../../db/business";
import type { Employee } from "../../db/staff";
import type { ShiftRecord } from "../../shift";

export interface SalesCounterProps {
  catalogue: CatalogueItem[];
  business: BusinessRow | null;
  employee: Employee;
  shift: ShiftRecord | null;
  displayName?: string;
  onLogout: () => void;
  onLogoutAfterShiftClosed: () => void;
  onShiftOpened: (shift: ShiftRecord) => void;
}
