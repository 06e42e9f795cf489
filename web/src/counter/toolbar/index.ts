export {
  CounterToolbar,
  KeyboardHelpDialog,
  LoadingCover,
  SaleReceiptView,
  ShiftBillsDialog,
  SummaryRow,
  ToolbarButton,
  formatShortDateTime,
  type CounterToolbarProps,
} from "./CounterToolbar";
