// The till's working screen: cart, payment and the two roads of a sale —
// the signed journal of a registered till, else the cloud (or its offline
// queue).
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useCurrency } from "../checkout/currency";
import { useOnlineStatus } from "../platform/useOnlineStatus";
import { fiscalRecordDuplicate } from "../fiscal/commands";
import { getSessionUser, isManagerSession } from "../identity/session";
import { markPrinterPrompted, shouldPromptPrinterSetup } from "../printing";
import { ErrorPopup } from "./dialogs";
import { SHIFT_CLOSED_EVENT } from "../shift";
import { hasOpenShift } from "./shift";
import { CounterToolbar } from "./toolbar";
import { printDuplicate, printLastBill, type FollowUpContext } from "../checkout/followUps";
import { createProductReturn } from "../receipts/cloud";
import type { ReceiptDetail } from "../fiscal/types";
import { couponPrintInfoFor } from "../checkout/fiscalRoad";
import { printOwedReceipt, type AfterSaleContext } from "../checkout/afterSale";
import { CartPanel } from "./CartPanel";
import { PaymentPanel } from "./PaymentPanel";
import { CounterDialogs } from "./CounterDialogs";
import type { CounterDialog, SalesCounterProps } from "./types";
import { useCounterKeys, type SearchHandle } from "./useCounterKeys";
import { useCart } from "./useCart";
import { useCheckout } from "./useCheckout";
import { useFiscalState } from "./useFiscalState";
import { useCounterShift } from "./useCounterShift";
import { useQueuedSales } from "./useQueuedSales";
import { useReceiptPrinting } from "./useReceiptPrinting";
import { choiceOf, type CodeMatch } from "./scanCodes";
import { soldLines, soldLinesText } from "./cartUnits";
import type { HeldCart } from "../checkout/heldCarts";

export { entryOfCode } from "./scanCodes";

/**
 * What the counter says. A refusal made in a cart carries that cart's
 * number; a refusal of the sale carries the cashier's edit it refused too.
 */
interface CounterMessage {
  text: string;
  cartNo?: number;
  editNo?: number;
}

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

const cashierNameOf = (e: { firstname?: string | null; lastname?: string | null }) =>
  `${e.firstname ?? ""} ${e.lastname ?? ""}`.trim();


export function SalesCounterScreen(props: SalesCounterProps) {
  const { catalogue, business, employee, displayName } = props;
  const { t } = useTranslation();
  const online = useOnlineStatus();
  const currency = useCurrency();

  const fiscal = useFiscalState();
  const { adminId, status, profile, linkStatus, setLinkStatus, recheckStatus } = fiscal;
  const [message, setMessage] = useState<CounterMessage | null>(null);
  const showMessage = (shown: string) => setMessage(shown ? { text: shown } : null);
  const [isManager, setIsManager] = useState(false);
  const counterShift = useCounterShift(props.shift, status, adminId);
  const { shift, setShift, shiftOpen, setShiftOpen, reloadShift } = counterShift;

  // One dialog at a time; the first-run printer prompt waits behind the shift dialog.
  const [promptPrinter] = useState(shouldPromptPrinterSetup);
  const printerPromptShown = useRef(promptPrinter);
  const [dialog, setDialog] = useState<CounterDialog | null>(() =>
    !hasOpenShift(props.shift) ? "openShift" : promptPrinter ? "printer" : null,
  );
  const [printerWaits, setPrinterWaits] = useState(promptPrinter && !hasOpenShift(props.shift));
  /** Closes the named dialog if it is the one open. */
  const closeDialog = (name: CounterDialog) => {
    const next = name === "openShift" && printerWaits ? "printer" : null;
    if (next) setPrinterWaits(false);
    setDialog((open) => (open === name ? next : open));
  };
  const [refundOf, setRefundOf] = useState<ReceiptDetail | undefined>();
  const [sessionEmail, setSessionEmail] = useState<string | undefined>();
  const [reportCanClose, setReportCanClose] = useState(true);

  const alive = useRef(true);
  const paidField = useRef<HTMLInputElement>(null);
  const amountGivenField = useRef<HTMLInputElement>(null);
  const lastQuantity = useRef<HTMLInputElement>(null);
  const lastDiscount = useRef<HTMLInputElement>(null);
  const search = useRef<SearchHandle>(null);

  const registered = status?.registered === true;
  const cart = useCart(registered, profile, search);
  const { queued, refreshQueued } = useQueuedSales();
  const cashier = cashierNameOf(employee);
  // A refusal holds only as long as the cart it spoke of: gone once that
  // cart is sold, emptied or replaced; one of the sale goes too once the
  // cashier changes what it refused.
  const stale = (m: CounterMessage) => (m.cartNo !== undefined && m.cartNo !== cart.cartNo) || (m.editNo !== undefined && m.editNo !== cart.editNo);
  if (message && stale(message)) setMessage(null);

  // Opening the screen.
  useEffect(() => {
    alive.current = true;
    void isManagerSession().then((m) => alive.current && setIsManager(m));
    void getSessionUser().then((s) => {
      if (alive.current && "attributes" in s) setSessionEmail(text(s.attributes.email) || undefined);
    });
    const onRemoteClose = () => {
      setDialog("remoteClosed");
    };
    window.addEventListener(SHIFT_CLOSED_EVENT, onRemoteClose);
    return () => {
      alive.current = false;
      window.removeEventListener(SHIFT_CLOSED_EVENT, onRemoteClose);
    };
  }, []);

  const printing = useReceiptPrinting(business, profile);
  const { labels, receiptBusiness } = printing;


  const checkout = useCheckout({
    cart, shift: counterShift, fiscal, printing, employee, cashier, online, openedShift: props.shift, refreshQueued, amountGivenField,
    catalogue,
    refuse: (refusal) => setMessage({ text: refusal, cartNo: cart.cartNo, editNo: cart.editNo }),
    onNeedShift: () => setDialog("needShift"),
    onCredit: () => setDialog("credit"),
  });
  const { busy, registerSale, saveSales } = checkout;

  // Keys and the scanner. The listener reads the latest state through a ref.
  const followUps = (): FollowUpContext => ({
    adminId: adminId ?? "",
    employeeId: employee.employeeID ?? "",
    cashier,
    labels,
    business: receiptBusiness,
    shift,
    reloadShift,
    couponInfo: (atk, operator, reason, sendFirst) =>
      couponPrintInfoFor(adminId ?? "", atk, operator, reason, sendFirst, linkStatus, (s) => alive.current && setLinkStatus(s)),
    createProductReturn,
    t: t as FollowUpContext["t"],
  });

  // The first-run prompt is marked as offered once shown.
  useEffect(() => {
    if (dialog === "printer" && printerPromptShown.current) {
      printerPromptShown.current = false;
      markPrinterPrompted();
    }
  }, [dialog]);

  // A scan or a choice from the list: a unit in the cart or sold, or a
  // barcode with no unit left to sell, adds nothing and says why, for as
  // long as the cart it was scanned into.
  const addFound = ({ entry, refusal }: CodeMatch) => {
    if (!refusal) cart.addEntry(entry);
    else setMessage({ text: t(refusal, { name: entry.name || entry.displayName, serial: entry.serialNumber ?? "" }), cartNo: cart.cartNoNow() });
  };

  // A held cart comes back without its units sold since, and says so.
  const resume = (held: HeldCart) => {
    const sold = cart.resume(held, (lines) => soldLines(lines, catalogue));
    if (sold.length > 0) setMessage({ text: soldLinesText(sold, t), cartNo: cart.cartNoNow() });
  };

  useCounterKeys({
    catalogue,
    catalogueLoading: props.catalogueLoading,
    confirmOpen: dialog === "confirm",
    creditOpen: dialog === "credit",
    dialogOpen: (dialog !== null && dialog !== "confirm") || props.outerDialogOpen === true,
    unitsInCart: cart.unitsInCart,
    onScanned: addFound,
    setConfirmOpen: (open) => (open ? setDialog("confirm") : closeDialog("confirm")),
    register: () => void registerSale(),
    removeLast: cart.removeLast,
    paid: paidField,
    lastQuantity,
    lastDiscount,
    search,
  });

  const logout = () => {
    if (cart.cart.length > 0) setDialog("logoutWarn");
    else props.onLogout();
  };

  const shiftClosed = () => {
    setShift(null);
    setShiftOpen(false);
    props.onLogoutAfterShiftClosed();
  };


  const notice =
    linkStatus?.onboarded && (linkStatus.rejected > 0 || linkStatus.pending > 0)
      ? linkStatus.rejected > 0
        ? t("AtkRejectedNotice", { n: linkStatus.rejected })
        : t("AtkOfflineNotice", { n: linkStatus.pending })
      : "";


  return (
    <div data-screen="counter" className="relative flex min-h-screen flex-col bg-gray-50 dark:bg-gray-900">
      <CounterToolbar
        employeeName={cashier || displayName || ""}
        shiftOpen={shiftOpen}
        onBack={logout}
        onInstructions={() => setDialog("help")}
        onShiftBills={() => setDialog("bills")}
        onShiftReport={() => {
          setReportCanClose(false);
          setDialog("shiftReport");
        }}
        onPrintBill={() => {
          showMessage("");
          // A registered till prints again only through the journal, as a counted duplicate.
          if (registered && adminId) {
            setDialog("history");
            return;
          }
          void printLastBill({ labels, business: receiptBusiness, t }).then((problem) => {
            if (problem && alive.current) showMessage(problem);
          });
        }}
        onToggleShift={() => {
          if (shiftOpen) {
            setReportCanClose(true);
            setDialog("shiftReport");
          } else setDialog("openShift");
        }}
        onCashInOut={() => setDialog("cash")}
        onPrinterSettings={() => setDialog("printer")}
        onTillSettings={() => setDialog("till")}
      />

      <div className="flex flex-1 gap-4 p-4">
        <CartPanel
          {...{ cart, catalogue, currency, search, lastQuantity, lastDiscount, adminId, isManager, setDialog }}
          onChoose={(entry) => addFound(choiceOf(entry, cart.unitsInCart()))}
          catalogueLoading={props.catalogueLoading}
          linkNotice={notice}
          businessIdMissing={!!business && !text(business.businessID)}
          journaled={registered && !!adminId}
          onPrintOwed={(owed) => printOwedReceipt(owed, fiscalRecordDuplicate, (d) => printDuplicate(followUps(), d), t as AfterSaleContext["t"])}
        />

        <PaymentPanel
          {...{ cart, online, queued, paidField, amountGivenField, currency, busy }}
          onAddCustomer={() => setDialog("picker")}
          onRegister={() => void registerSale()}
        />
      </div>

      {/* Never over a dialog: its close button would reach the dialog first. */}
      {message && dialog === null ? <ErrorPopup error={message.text} onClose={() => setMessage(null)} /> : null}

      <CounterDialogs
        {...{ dialog, setDialog, closeDialog, registerSale, saveSales, isManager, cart, resume, profile, currency, labels, receiptBusiness, displayName, cashier, shift, setShift, shiftOpen, setShiftOpen, reportCanClose, shiftClosed, adminId, followUps, refundOf, setRefundOf, sessionEmail, employee, catalogue, recheckStatus }}
        forgetApprovalSale={checkout.forgetApprovalSale}
        screen={props}
      />
    </div>
  );
}
