export { ReceiptHistoryDialog, PAGE_SIZE } from "./ReceiptHistoryDialog";
export { RefundDialog } from "./RefundDialog";
export { ProductReturnDialog, matchProducts, type ReturnProduct } from "./ProductReturnDialog";
export { CouponQrCode } from "./CouponQrCode";
export { getSoldItemsByProduct, createProductReturn, type ReturnRecord, type ReturnCreditNote, type SoldItem } from "./cloud";
export { refundTotal, refundRounding, typedMilli } from "./refundMath";
