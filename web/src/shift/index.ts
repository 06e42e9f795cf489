export * from "./shifts";
export { TimePicker } from "./TimePicker";
export { MessageDialog } from "./MessageDialog";
export { OpenShiftDialog, type OpenShiftTexts } from "./OpenShiftDialog";
export { ShiftReportDialog, reportFigures, shiftReportTexts, type ShiftReportTexts } from "./ShiftReportDialog";
export { CashMovementDialog } from "./CashMovementDialog";
export { OFF_JOURNAL_KEY, offJournalTotals, type OffJournalTotals } from "./offJournal";
