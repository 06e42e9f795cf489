// The till's working screen: cart, payment and the two roads of a sale —
// the signed journal of a registered till, else the cloud (or its offline
// queue).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { CatalogueItem } from "../platform/store";
import { useCurrency } from "../checkout/currency";
import { useOnlineStatus } from "../platform/useOnlineStatus";
import type { Client } from "../checkout/clients";
import { fiscalRecordDuplicate } from "../fiscal/commands";
import { getSessionUser, isManagerSession } from "../identity/session";
import { markPrinterPrompted, shouldPromptPrinterSetup } from "../printing";
import { roundCurrency, type CartLine } from "../checkout/draft";
import { holdCart, listHeldCarts, type HeldCart } from "../checkout/heldCarts";
import { flushPendingSales, listPendingSales } from "../checkout/pendingSales";
import { ErrorPopup, ProductSearch } from "./dialogs";
import { SHIFT_CLOSED_EVENT, syncCashMovements } from "../shift";
import { hasOpenShift } from "./shift";
import { CounterToolbar } from "./toolbar";
import { printDuplicate, printLastBill, type FollowUpContext } from "../checkout/followUps";
import { createProductReturn } from "../receipts/cloud";
import type { ReceiptDetail } from "../fiscal/types";
import { CartRow, type RowAmounts } from "./CartRow";
import { useLastSaleChange } from "./LastSaleChange";
import { changeOf, counterAmounts, type DiscountMode } from "../checkout/amounts";
import { couponPrintInfoFor } from "../checkout/fiscalRoad";
import { printOwedReceipt, type AfterSaleContext } from "../checkout/afterSale";
import { UnprintedNotices } from "./UnprintedNotices";
import { PaymentPanel } from "./PaymentPanel";
import { CounterDialogs } from "./CounterDialogs";
import type { CounterDialog, SalesCounterProps } from "./types";
import { backToCounter, useCounterKeys, type SearchHandle } from "./useCounterKeys";
import { useCheckout } from "./useCheckout";
import { useFiscalState } from "./useFiscalState";
import { useCartQuote } from "./useCartQuote";
import { useCounterShift } from "./useCounterShift";
import { useReceiptPrinting } from "./useReceiptPrinting";

export { SCANNER_GAP_MS, SCANNER_MIN_LENGTH } from "./scanner";
export { entryOfCode } from "./useCounterKeys";

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

/** A catalogue entry as a new cart line. */
export function cartLineOf(entry: CatalogueItem): CartLine {
  const metadata = (entry.metadata ?? {}) as { color?: unknown };
  return {
    lineId: crypto.randomUUID(),
    categoryID: text(entry.categoryID) || "UNCATEGORIZED",
    barcode: entry.barcode || "no-barcode",
    productItem: entry.productItemID
      ? JSON.stringify({ productItemID: entry.productItemID, serialNumber: entry.serialNumber, barcode: entry.barcode, color: metadata.color })
      : "",
    productName: entry.name || "",
    productID: entry.productID,
    discount: 0,
    total: Number(entry.price) || 0,
    itemPrice: Number(entry.price) || 0,
    soldAt: new Date().toISOString(),
    quantity: 1,
    discountPrice: 0,
    vatRateBp: entry.vatRateBp ?? undefined,
    unit: entry.unit ?? undefined,
    itemType: entry.itemType ?? undefined,
  };
}

const cashierNameOf = (e: { firstname?: string | null; lastname?: string | null }) =>
  `${e.firstname ?? ""} ${e.lastname ?? ""}`.trim();


export function SalesCounterScreen(props: SalesCounterProps) {
  const { catalogue, business, employee, displayName } = props;
  const { t } = useTranslation();
  const online = useOnlineStatus();
  const currency = useCurrency();

  const { adminId, status, profile, setProfile, linkStatus, setLinkStatus, fiscalSeen, statusCheck, recheckStatus } = useFiscalState();
  const [cart, setCart] = useState<CartLine[]>([]);
  const [lastChange, setLastChange] = useLastSaleChange(cart.length);
  const [amountGiven, setAmountGiven] = useState("0");
  const [paid, setPaid] = useState("");
  const [cardAmount, setCardAmount] = useState("0");
  const [discountValue, setDiscountValue] = useState("");
  const [discountMode, setDiscountMode] = useState<DiscountMode>("amount");
  const [customer, setCustomer] = useState<Client | null>(null);
  const [queued, setQueued] = useState(0);
  const [heldCarts, setHeldCarts] = useState<HeldCart[]>(() => listHeldCarts());
  const [message, setMessage] = useState("");
  const [isManager, setIsManager] = useState(false);
  const { shift, setShift, shiftOpen, setShiftOpen, addToShift, reloadShift } = useCounterShift(props.shift, status, adminId);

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

  // The cloud's id of the cart's sale, with the key of what it was sent for.
  const cloudSale = useRef<{ key: string; id: string } | null>(null);
  const alive = useRef(true);
  const paidField = useRef<HTMLInputElement>(null);
  const lastQuantity = useRef<HTMLInputElement>(null);
  const lastDiscount = useRef<HTMLInputElement>(null);
  const search = useRef<SearchHandle>(null);

  const cartTotal = useMemo(() => roundCurrency(cart.reduce((sum, l) => sum + (Number(l.total) || 0), 0)), [cart]);
  const registered = status?.registered === true;
  const { quote, shownQuote } = useCartQuote(registered, cart, cartTotal, profile, discountMode, discountValue);
  const amounts = counterAmounts({
    cartTotal,
    discountValue,
    discountMode,
    registered,
    quote,
    cardAmount,
    fiveCentRounding: profile?.cashRounding === "5c",
  });
  const change = changeOf(amountGiven, amounts.cash);
  const cashier = cashierNameOf(employee);
  const summary = { paymentMethod: amounts.paymentMethod, cashAmount: amounts.cash, cardAmount: amounts.card };

  const refreshQueued = useCallback(async () => {
    const n = await listPendingSales().then(
      (rows) => rows.length,
      () => 0,
    );
    if (alive.current) setQueued(n);
  }, []);

  // Opening the screen.
  useEffect(() => {
    alive.current = true;
    void isManagerSession().then((m) => alive.current && setIsManager(m));
    void getSessionUser().then((s) => {
      if (alive.current && "attributes" in s) setSessionEmail(text(s.attributes.email) || undefined);
    });
    void refreshQueued();
    void syncCashMovements();
    const onOnline = () => {
      void flushPendingSales()
        .catch(() => undefined)
        .finally(() => void refreshQueued());
      void syncCashMovements();
    };
    const onRemoteClose = () => {
      setDialog("remoteClosed");
    };
    window.addEventListener("online", onOnline);
    window.addEventListener(SHIFT_CLOSED_EVENT, onRemoteClose);
    return () => {
      alive.current = false;
      window.removeEventListener("online", onOnline);
      window.removeEventListener(SHIFT_CLOSED_EVENT, onRemoteClose);
    };
  }, [refreshQueued]);

  // Paid follows the amount to pay whenever what it is made of changes; the cashier may then type another.
  const paidKey = JSON.stringify([amounts.toPay, cartTotal, discountValue, discountMode, quote?.ttc ?? null, cardAmount, profile?.cashRounding ?? null]);
  const [paidFor, setPaidFor] = useState("");
  if (paidFor !== paidKey) {
    setPaidFor(paidKey);
    setPaid(amounts.toPay.toFixed(2));
  }


  const addEntry = useCallback((entry: CatalogueItem) => setCart((c) => [...c, cartLineOf(entry)]), []);

  const onRowChange = useCallback((lineId: string, a: RowAmounts) => {
    setCart((c) => {
      const i = c.findIndex((l) => l.lineId === lineId);
      if (i < 0) return c;
      const l = c[i];
      if (l.quantity === a.quantity && l.discount === a.discount && l.discountPrice === a.discountPrice && l.total === a.total) return c;
      const next = c.slice();
      next[i] = { ...l, ...a };
      return next;
    });
  }, []);

  const removeLine = useCallback((lineId: string) => setCart((c) => c.filter((l) => l.lineId !== lineId)), []);

  const clearCart = useCallback(() => {
    // A new cart is a new sale for the cloud.
    cloudSale.current = null;
    setCart([]);
    setPaid("");
    setDiscountValue("");
    setCardAmount("0");
    setAmountGiven("0");
    setCustomer(null);
    backToCounter(search, true);
  }, []);

  const { labels, receiptBusiness, print } = useReceiptPrinting(business, profile);


  const checkout = useCheckout({
    cart, cartTotal, amounts, summary, change, paid, amountGiven, discountMode, discountValue, customer, employee, cashier, online,
    profile, setProfile, linkStatus, setLinkStatus, fiscalSeen, statusCheck, shownQuote, cloudSale, alive, labels, receiptBusiness,
    print, addToShift, clearCart, setLastChange, setMessage, refreshQueued, shiftOpen, shift, propsShift: props.shift,
    onNeedShift: () => setDialog("needShift"),
    onCredit: () => setDialog("credit"),
    t,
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

  useCounterKeys({
    catalogue,
    confirmOpen: dialog === "confirm",
    creditOpen: dialog === "credit",
    dialogOpen: dialog !== null && dialog !== "confirm",
    onScanned: addEntry,
    setConfirmOpen: (open) => (open ? setDialog("confirm") : closeDialog("confirm")),
    register: () => void registerSale(),
    removeLast: () => setCart((c) => c.slice(0, -1)),
    paid: paidField,
    lastQuantity,
    lastDiscount,
    search,
  });

  const logout = () => {
    if (cart.length > 0) setDialog("logoutWarn");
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
          setMessage("");
          // A registered till prints again only through the journal, as a counted duplicate.
          if (registered && adminId) {
            setDialog("history");
            return;
          }
          void printLastBill({ labels, business: receiptBusiness, t }).then((problem) => {
            if (problem && alive.current) setMessage(problem);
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
        <div className="flex min-w-0 flex-1 flex-col gap-3">
          <UnprintedNotices
            adminId={adminId}
            onPrint={(owed) => printOwedReceipt(owed, fiscalRecordDuplicate, (d) => printDuplicate(followUps(), d), t as AfterSaleContext["t"])}
          />
          {notice ? (
            <button type="button" data-notice="atk" onClick={() => setDialog("till")} className="rounded border border-amber-400 bg-amber-50 p-2 text-left text-sm text-amber-900">
              {notice}
            </button>
          ) : null}
          {business && !text(business.businessID) ? (
            <p data-notice="business-id" className="rounded border border-amber-400 bg-amber-50 p-2 text-sm text-amber-900">
              {t("BusinessIdMissing")}
            </p>
          ) : null}
          <div className="flex flex-wrap items-center gap-2">
            <div className="min-w-72 flex-1">
              <ProductSearch handle={search} items={catalogue} placeholder={t("TypreBarcodeName")} currency={currency} onSelect={addEntry} />
            </div>
            <button type="button" data-action="custom-item" onClick={() => setDialog("custom")} className="tap rounded bg-white px-3 text-sm whitespace-nowrap shadow dark:bg-gray-800">
              {"+ "}
              {t("CustomItem")}
            </button>
            <button
              type="button"
              data-action="hold"
              disabled={cart.length === 0}
              onClick={() => {
                holdCart("", cart, { orderDiscount: { value: discountValue, mode: discountMode }, customer });
                setHeldCarts(listHeldCarts());
                clearCart();
              }}
              className="tap rounded bg-white px-3 text-sm whitespace-nowrap shadow dark:bg-gray-800 disabled:opacity-50"
            >
              {t("HoldSale")}
            </button>
            {registered && adminId ? (
              <button type="button" data-action="history" onClick={() => setDialog("history")} className="tap rounded bg-white px-3 text-sm whitespace-nowrap shadow dark:bg-gray-800">
                {t("ReceiptHistory")}
              </button>
            ) : null}
            {isManager ? (
              <button type="button" data-action="return" onClick={() => setDialog("return")} className="tap rounded bg-white px-3 text-sm whitespace-nowrap shadow dark:bg-gray-800">
                {t("ProductReturn")}
              </button>
            ) : null}
            <button type="button" data-action="held" onClick={() => setDialog("held")} className="tap rounded bg-white px-3 text-sm whitespace-nowrap shadow dark:bg-gray-800">
              {t("HeldSales")}
              {heldCarts.length > 0 ? ` (${heldCarts.length})` : ""}
            </button>
          </div>
          <table className="w-full bg-white text-left dark:bg-gray-800">
            <thead>
              <tr className="border-b text-xs uppercase text-gray-500">
                <th className="px-2 py-1">{t("Barcode")}</th>
                <th className="px-2 py-1">{t("ProductName")}</th>
                <th className="px-2 py-1">{t("Price")}</th>
                <th className="px-2 py-1">{t("Quantity")}</th>
                <th className="px-2 py-1">{t("Discount")}</th>
                <th className="px-2 py-1">{t("Total")}</th>
                <th className="px-2 py-1">#</th>
              </tr>
            </thead>
            <tbody data-testid="cart">
              {cart.length === 0 ? (
                <tr>
                  <td colSpan={7} className="px-2 py-6 text-center text-gray-500">
                    {t("NoProductsSelected")}
                  </td>
                </tr>
              ) : (
                cart.map((line, i) => (
                  <CartRow
                    key={line.lineId}
                    line={line}
                    onChange={onRowChange}
                    onRemove={removeLine}
                    quantityRef={i === cart.length - 1 ? lastQuantity : undefined}
                    discountRef={i === cart.length - 1 ? lastDiscount : undefined}
                  />
                ))
              )}
            </tbody>
          </table>
        </div>

        <PaymentPanel
          online={online}
          queued={queued}
          amountGiven={amountGiven}
          setAmountGiven={setAmountGiven}
          paid={paid}
          setPaid={setPaid}
          paidField={paidField}
          cardAmount={cardAmount}
          setCardAmount={setCardAmount}
          amounts={amounts}
          customer={customer}
          setCustomer={setCustomer}
          onAddCustomer={() => setDialog("picker")}
          discountValue={discountValue}
          setDiscountValue={setDiscountValue}
          discountMode={discountMode}
          setDiscountMode={setDiscountMode}
          currency={currency}
          cartTotal={cartTotal}
          cartSize={cart.length}
          lastChange={lastChange}
          change={change}
          busy={busy}
          onRegister={() => void registerSale()}
          onClear={clearCart}
        />
      </div>

      {message ? <ErrorPopup error={message} onClose={() => setMessage("")} /> : null}

      <CounterDialogs
        {...{ dialog, setDialog, closeDialog, registerSale, saveSales, isManager, customer, setCustomer, amounts, paid, profile, setCart, heldCarts, setHeldCarts, currency, setDiscountValue, setDiscountMode, labels, receiptBusiness, displayName, cashier, shift, setShift, shiftOpen, setShiftOpen, reportCanClose, shiftClosed, adminId, followUps, refundOf, setRefundOf, sessionEmail, employee, catalogue, recheckStatus }}
        forgetApprovalSale={checkout.forgetApprovalSale}
        screen={props}
      />
    </div>
  );
}
