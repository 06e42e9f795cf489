// The counter's dialogs, one open at a time (the cash movement dialog stays
// mounted while the shift lives, to keep what was chosen in it).
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import type { CatalogueItem } from "../platform/store";
import { ConfirmDialog } from "../platform/ui";
import type { TaxProfile } from "../fiscal/cloud";
import type { ReceiptDetail } from "../fiscal/types";
import { PrinterSettingsDialog, printTestReceipt, type ReceiptBusiness, type ReceiptLabels } from "../printing";
import { cents, centsText, toCents } from "../platform/money";
import { onRefunded, printDuplicate, submitProductReturn, type FollowUpContext } from "../checkout/followUps";
import { CashMovementDialog, MessageDialog, OpenShiftDialog, ShiftReportDialog, shiftReportTexts, type ShiftRecord } from "../shift";
import { ProductReturnDialog, ReceiptHistoryDialog, RefundDialog } from "../receipts";
import { TillRegistrationDialog } from "../registration/TillRegistrationDialog";
import type { Employee } from "../staff/db";
import { CreditSaleDialog, CustomItemDialog, CustomerPickerDialog, HeldCartsDialog, RegisterConfirmDialog, type SaveSales } from "./dialogs";
import { KeyboardHelpDialog, ShiftBillsDialog } from "./toolbar";
import { hasOpenShift } from "./shift";
import type { CounterDialog, SalesCounterProps } from "./types";
import type { Cart } from "./useCart";
import type { HeldCart } from "../checkout/heldCarts";

export interface CounterDialogsProps {
  dialog: CounterDialog | null;
  setDialog: (d: CounterDialog) => void;
  closeDialog: (d: CounterDialog) => void;
  registerSale: () => Promise<void>;
  saveSales: SaveSales;
  forgetApprovalSale: () => void;
  isManager: boolean;
  cart: Cart;
  /** Puts a held cart back on the counter. */
  resume: (held: HeldCart) => void;
  profile: TaxProfile | null;
  currency: string;
  labels: ReceiptLabels;
  receiptBusiness: ReceiptBusiness | null;
  displayName: string | undefined;
  cashier: string;
  shift: ShiftRecord | null;
  setShift: (s: ShiftRecord | null) => void;
  shiftOpen: boolean;
  setShiftOpen: (open: boolean) => void;
  reportCanClose: boolean;
  shiftClosed: () => void;
  adminId: string | undefined;
  followUps: () => FollowUpContext;
  refundOf: ReceiptDetail | undefined;
  setRefundOf: (r: ReceiptDetail | undefined) => void;
  sessionEmail: string | undefined;
  employee: Employee;
  catalogue: CatalogueItem[];
  recheckStatus: () => unknown;
  screen: SalesCounterProps;
}

export function CounterDialogs(props: CounterDialogsProps) {
  const {
    dialog, setDialog, closeDialog, registerSale, saveSales, forgetApprovalSale, isManager, cart, resume, profile, currency, labels, receiptBusiness, displayName, cashier, shift, setShift, shiftOpen, setShiftOpen, reportCanClose, shiftClosed, adminId, followUps, refundOf, setRefundOf, sessionEmail, employee, catalogue, recheckStatus, screen,
  } = props;
  const { t } = useTranslation();
  const { customer, setCustomer, amounts, paid, heldCarts } = cart;
  const money = (v: number) => `${centsText(v)} ${currency}`.trim();
  // The custom item offers the profile's active rates, and only from a configured profile.
  const customRates = useMemo(
    () =>
      profile?.configured === true
        ? (profile.vatRates ?? []).filter((r) => r.active === true && typeof r.bp === "number").map((r) => ({ id: String(r.id), bp: r.bp, label: r.label }))
        : [],
    [profile],
  );

  return (
    <>
    <RegisterConfirmDialog
      open={dialog === "confirm"}
      labels={{ title: t("RegisterSalesInfo"), confirm: t("Confirm"), close: t("Close") }}
      onClose={() => closeDialog("confirm")}
      onConfirm={() => {
        closeDialog("confirm");
        void registerSale();
      }}
    />
    <CreditSaleDialog
      open={dialog === "credit"}
      title={t("Warning")}
      message={t("ConfirmDebtPrompt")}
      askEmail={!isManager}
      client={customer}
      onAccount={`${t("ReceiptOnAccount")} ${money(cents(Math.max(amounts.toPay - toCents(paid), 0)))}`}
      onClose={() => {
        closeDialog("credit");
        forgetApprovalSale();
      }}
      saveSales={async (...args) => {
        const answer = await saveSales(...args);
        if (answer.results?.success) closeDialog("credit");
        return answer;
      }}
      labels={{
        confirm: t("StoreDebt"),
        decline: t("DontStoreDebt"),
        cancel: t("Cancel"),
        namePlaceholder: t("ClientNamePlaceholder"),
        searchPlaceholder: t("ClientSearchPlaceholder"),
        selectedClientInfo: t("SelectedClientInfo"),
        selectAClient: t("SelectAClient"),
      }}
    />
    <CustomItemDialog
      open={dialog === "custom"}
      onClose={() => closeDialog("custom")}
      rates={customRates}
      defaultRate={profile?.defaultVatBp}
      onAdd={(name, price, quantity, vatRateBp) => {
        cart.addCustom(name, price, quantity, vatRateBp);
        closeDialog("custom");
      }}
      labels={{
        title: t("AddCustomItem"),
        name: t("ItemName"),
        price: t("Price"),
        quantity: t("Quantity"),
        vatRate: t("VatRate"),
        vatNotConfigured: t("VatNotConfigured"),
        add: t("Add"),
        cancel: t("Cancel"),
        invalid: t("InvalidCustomItem"),
      }}
    />
    <CustomerPickerDialog
      open={dialog === "picker"}
      onClose={() => closeDialog("picker")}
      onSelect={(c) => {
        setCustomer(c);
        closeDialog("picker");
      }}
      labels={{ title: t("AddCustomer"), search: t("ClientSearchPlaceholder"), close: t("Close"), none: t("NoResults") }}
    />
    <HeldCartsDialog
      open={dialog === "held"}
      onClose={() => closeDialog("held")}
      carts={heldCarts}
      currency={currency}
      onResume={(held) => {
        resume(held);
        closeDialog("held");
      }}
      onDelete={cart.dropHeld}
      labels={{ title: t("HeldSales"), empty: t("NoHeldSales"), resume: t("Resume"), items: (count) => t("Items", { count }), close: t("Close") }}
    />
    <PrinterSettingsDialog
      open={dialog === "printer"}
      onClose={() => closeDialog("printer")}
      onTestPrint={async () => (await printTestReceipt(labels, receiptBusiness)).printed}
    />
    <OpenShiftDialog
      open={dialog === "openShift"}
      cashierName={displayName ?? cashier}
      currency={currency}
      texts={{
        title: t("ShiftDetails"),
        start: t("StartTime"),
        end: t("EndTime"),
        cancel: t("Cancel"),
        open: t("OpenShift"),
        error: t("ErrorOpeningShift"),
        noEndTime: t("NoEndTime"),
      }}
      onOpen={(opened, record) => {
        closeDialog("openShift");
        setShiftOpen(opened);
        if (record) {
          setShift(record);
          screen.onShiftOpened(record);
        }
      }}
      onClose={() => {
        closeDialog("openShift");
        if (!hasOpenShift(screen.shift)) screen.onLogout();
      }}
    />
    {/* Kept mounted while the shift lives: opened again, it keeps the type and reason chosen before. */}
    {shift?.id ? (
      <CashMovementDialog open={dialog === "cash"} shiftId={String(shift.id)} createdByName={cashier || undefined} currency={currency} onClose={() => closeDialog("cash")} />
    ) : null}
    <ConfirmDialog
      open={dialog === "needShift"}
      title={t("OpenShift")}
      message={t("OpenShiftBeforeRegisteringSales")}
      labels={{ confirm: t("OpenShift"), cancel: t("Close") }}
      onConfirm={() => {
        closeDialog("needShift");
        setDialog("openShift");
      }}
      onCancel={() => closeDialog("needShift")}
    />
    <ConfirmDialog
      open={dialog === "logoutWarn"}
      title={t("Warning")}
      message={t("WarningMessage")}
      labels={{ confirm: t("Logout"), cancel: t("Cancel") }}
      onConfirm={() => {
        closeDialog("logoutWarn");
        screen.onLogout();
      }}
      onCancel={() => closeDialog("logoutWarn")}
    />
    {dialog === "shiftReport" && shift ? (
      <ShiftReportDialog
        open
        shift={shift}
        title={t("ShiftReport")}
        canClose={shiftOpen && reportCanClose}
        onClose={() => closeDialog("shiftReport")}
        onCloseShift={() => {
          closeDialog("shiftReport");
          shiftClosed();
        }}
        texts={shiftReportTexts(t)}
      />
    ) : null}
    {/* Mounted only while open: a history fading out under the refund would
        give the focus back to its toolbar button once gone, out of the refund. */}
    {adminId && dialog === "history" ? (
      <ReceiptHistoryDialog
        open
        onClose={() => closeDialog("history")}
        adminId={adminId}
        printDuplicate={(duplicate) => printDuplicate(followUps(), duplicate)}
        onRefund={(receipt) => {
          setRefundOf(receipt);
          setDialog("refund");
        }}
      />
    ) : null}
    {adminId && refundOf && dialog === "refund" ? (
      <RefundDialog
        open
        onClose={() => closeDialog("refund")}
        adminId={adminId}
        receipt={refundOf}
        askEmail={!isManager}
        sessionEmail={sessionEmail}
        operator={{ id: employee.employeeID, name: cashier || employee.employeeID }}
        cashRounding={profile?.cashRounding === "5c"}
        onRefunded={(note, restock) => onRefunded(followUps(), note, restock)}
      />
    ) : null}
    <ProductReturnDialog
      open={dialog === "return"}
      onClose={() => closeDialog("return")}
      products={catalogue}
      onSubmit={(record) => submitProductReturn(followUps(), record)}
      translateError={(key) => t(key)}
    />
    <KeyboardHelpDialog open={dialog === "help"} onClose={() => closeDialog("help")} />
    <ShiftBillsDialog open={dialog === "bills"} onClose={() => closeDialog("bills")} title={t("ShiftReport")} emptyText={t("NoSales")} />
    <TillRegistrationDialog
      open={dialog === "till"}
      onClose={() => {
        closeDialog("till");
        // A registration may have changed the road: read the status again.
        void recheckStatus();
      }}
    />
    <MessageDialog
      open={dialog === "remoteClosed"}
      title={t("ShiftClosedRemotelyTitle")}
      message={t("ShiftClosedRemotelyMessage")}
      buttonText={t("OK")}
      onButton={() => {
        closeDialog("remoteClosed");
        shiftClosed();
      }}
      onClose={() => {
        closeDialog("remoteClosed");
        shiftClosed();
      }}
    />
    </>
  );
}
