export { ApprovalPasswordDialog, type ApprovalAnswer } from "../../identity/ApprovalPasswordDialog";
export { CreditSaleDialog, type SaveSales, type CreditSaleLabels } from "./CreditSaleDialog";
export { CustomerPickerDialog } from "./CustomerPickerDialog";
export { CustomItemDialog, type VatRateChoice, type CustomItemLabels } from "./CustomItemDialog";
export { HeldCartsDialog } from "./HeldCartsDialog";
export { ProductSearch } from "./ProductSearch";
export { ClientList, ClientListItem, ErrorPopup, OutlinedBox, RegisterConfirmDialog, SearchField, SelectedClientCard } from "./parts";
export { LogoutSaveSalesDialog } from "./LogoutSaveSalesDialog";
