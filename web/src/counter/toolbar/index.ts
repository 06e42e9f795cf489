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
export {
  lastSale,
  onRefunded,
  printDuplicate,
  printLastBill,
  submitProductReturn,
  type FollowUpContext,
  type ProductReturnAnswer,
  type ProductReturnCreditNote,
  type ProductReturnRecord,
  type ShiftAmounts,
} from "../../checkout/followUps";
