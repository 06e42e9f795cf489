// Receipt printing: the ESC/POS builder and layouts, the printer
// configuration, print dispatch and the printer settings dialog.
export {
  EscPosReceiptBuilder,
  encodeForCodePage,
  wrapWords,
  padRow,
  unitsText,
  centsText,
  percentText,
  receiptCodePages,
  receiptLineWidths,
  type ReceiptCodePage,
} from "./escpos";
export {
  receiptClientName,
  businessHeaderLines,
  type PrintableReceipt,
  type PrintableSaleLine,
  type ReceiptFiscalInfo,
  type CouponPrintInfo,
  type AtkCoupon,
  type ReceiptLabels,
  type ReceiptBusiness,
  type ReceiptPayment,
  type ReceiptVatRow,
} from "./receipt";
export { plainReceiptLayout, couponReceiptLayout } from "./layouts";
export {
  defaultPrinterConfig,
  normalizeTransport,
  resolvePrinterKind,
  validatePrinterConfig,
  storedOrDefaultPrinterConfig,
  loadEffectivePrinterConfig,
  initPrinterConfig,
  savePrinterConfig,
  resetPrinterConfig,
  shouldPromptPrinterSetup,
  markPrinterPrompted,
  type PrinterConfig,
  type PrinterKind,
} from "./config";
export {
  detectConfiguredPrinter,
  testPrinterConnection,
  listSerialPorts,
  listInstalledPrinters,
  listUsbPrinters,
  runPrinterDiagnostics,
  autoDetectPrinter,
} from "./devices";
export { PrintDispatcher, toFiscalPrinterReceipt, printTestReceipt, printReasonKey, type PrintResult } from "./dispatch";
export { formatDiagnostics, sendDiagnosticsEmail } from "./diagnostics";
export { parseReceiptFiscalInfo, vatRateLabel, vatRateText } from "./fiscalInfo";
export { PrinterSettingsDialog } from "./PrinterSettingsDialog";
export { setPrintingPlatform, type PrintingPlatform } from "./platform";
