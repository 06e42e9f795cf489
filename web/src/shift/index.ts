export {
  CASH_REASONS,
  MAX_CASH_CENTS,
  MAX_NOTE,
  clearShiftTables,
  closeShiftLocally,
  listMovements,
  listShifts,
  parseCashAmount,
  saveShift,
  updateShift,
  addToShiftTotals,
  type ShiftAmounts,
  type CashMovement,
  type CashType,
  type ShiftRecord,
} from "./shifts";
export * from "./shiftCloud";
export * from "./shiftTotals";
export { TimePicker } from "./TimePicker";
export { MessageDialog } from "./MessageDialog";
export { OpenShiftDialog, type OpenShiftTexts } from "./OpenShiftDialog";
export { ShiftReportDialog, reportFigures, shiftReportTexts, type ShiftReportTexts } from "./ShiftReportDialog";
export { CashMovementDialog } from "./CashMovementDialog";
export { OFF_JOURNAL_KEY, offJournalTotals, type OffJournalTotals } from "./offJournal";
