// The till's working screen: cart, payment and the two roads of a sale —
// the signed journal of a registered till, else the cloud (or its offline
// queue).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { logError } from "../platform/log";
import type { CatalogueItem } from "../platform/store";
import { useCurrency, useStoreCurrency } from "../checkout/currency";
import { useOnlineStatus } from "../platform/useOnlineStatus";
import type { Client } from "../checkout/clients";
import { CodedError } from "../fiscal/errors";
import { fiscalRecordDuplicate, fiscalStatus } from "../fiscal/commands";
import { startFiscalSyncSchedule } from "../fiscal/sync";
import { fiscalAtkStatus, type AtkStatus } from "../fiscal/atk";
import { loadTaxProfile, resolveAdminId, verifyManagerPassword, type TaxProfile } from "../fiscal/cloud";
import { getSessionUser, isManagerSession } from "../identity/session";
import {
  PrintDispatcher,
  PrinterSettingsDialog,
  markPrinterPrompted,
  printTestReceipt,
  shouldPromptPrinterSetup,
  type PrintableReceipt,
  type ReceiptBusiness,
  type ReceiptLabels,
} from "../printing";
import { registerSaleOnline, queueSaleOffline, saveSaleWithApproval, cloudReceiptInfo, withCloudVatRates } from "../checkout/cloudSale";
import { addToDayReport } from "../checkout/dayReport";
import { buildDraftLines, buildOrderDiscount, quoteCart, roundCurrency, toCents, type CartLine, type CartQuote, type Shortfall } from "../checkout/draft";
import { dropHeldCart, holdCart, listHeldCarts, resumedCart, type HeldCart } from "../checkout/heldCarts";
import { flushPendingSales, listPendingSales } from "../checkout/pendingSales";
import {
  CreditSaleDialog,
  CustomItemDialog,
  CustomerPickerDialog,
  ErrorPopup,
  HeldCartsDialog,
  ProductSearch,
  RegisterConfirmDialog,
  type SaveSales,
} from "./dialogs";
import { ConfirmDialog, Spinner } from "../platform/ui";
import {
  CashMovementDialog,
  MessageDialog,
  OpenShiftDialog,
  SHIFT_CLOSED_EVENT,
  ShiftReportDialog,
  shiftReportTexts,
  listShifts,
  syncCashMovements,
  updateShift,
  type ShiftRecord,
} from "../shift";
import { hasOpenShift } from "./shift";
import { CounterToolbar, KeyboardHelpDialog, ShiftBillsDialog } from "./toolbar";
import { onRefunded, printDuplicate, printLastBill, submitProductReturn, type FollowUpContext } from "../checkout/followUps";
import { ProductReturnDialog, ReceiptHistoryDialog, RefundDialog } from "../receipts";
import { createProductReturn } from "../receipts/cloud";
import type { ReceiptDetail } from "../fiscal/types";
import { TillRegistrationDialog } from "../registration/TillRegistrationDialog";
import { CartRow, type RowAmounts } from "./CartRow";
import { ChangeFigure, useLastSaleChange } from "./LastSaleChange";
import { BoundedInput } from "./BoundedInput";
import { AMOUNT_RULE, PERCENT_RULE } from "../checkout/cartInput";
import { changeOf, counterAmounts, type DiscountMode } from "../checkout/amounts";
import { spreadOrderDiscount } from "../checkout/money";
import {
  commitFiscalSale,
  couponPrintInfoFor,
  fiscalSaleErrorText,
  lastKnownFiscalStatus,
  quoteKey,
  rememberFiscalStatus,
  type KnownFiscalStatus,
  type ShownQuote,
} from "../checkout/fiscalRoad";
import { afterFiscalSale, printOwedReceipt, type AfterSaleContext } from "../checkout/afterSale";
import { UnprintedNotices } from "./UnprintedNotices";
import { catchUpJournal } from "../checkout/journalCatchUp";
import type { SalesCounterProps } from "./types";
import { backToCounter, useCounterKeys, type SearchHandle } from "./useCounterKeys";

export { SCANNER_GAP_MS, SCANNER_MIN_LENGTH } from "./scanner";
export { entryOfCode } from "./useCounterKeys";

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const numberOf = (v: string) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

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

function parseClient(textValue: string | undefined): Client | null {
  try {
    return textValue ? (JSON.parse(textValue) as Client) : null;
  } catch {
    return null;
  }
}

const cashierNameOf = (e: { firstname?: string | null; lastname?: string | null }) =>
  `${e.firstname ?? ""} ${e.lastname ?? ""}`.trim();

// One payment field per row: its label, then a 44 px input.
const PAY_ROW = "flex items-center gap-2 text-sm";
const PAY_INPUT = "tap w-36 rounded border px-2 text-right text-base tabular-nums";

export function SalesCounterScreen(props: SalesCounterProps) {
  const { catalogue, business, employee, displayName } = props;
  const { t } = useTranslation();
  const online = useOnlineStatus();
  const currency = useCurrency();
  const storeCurrency = useStoreCurrency();

  const [cart, setCart] = useState<CartLine[]>([]);
  const [lastChange, setLastChange] = useLastSaleChange(cart.length);
  const [amountGiven, setAmountGiven] = useState("0");
  const [paid, setPaid] = useState("");
  const [cardAmount, setCardAmount] = useState("0");
  const [discountValue, setDiscountValue] = useState("");
  const [discountMode, setDiscountMode] = useState<DiscountMode>("amount");
  const [customer, setCustomer] = useState<Client | null>(null);
  const [adminId, setAdminId] = useState<string | undefined>();
  const [status, setStatus] = useState<KnownFiscalStatus | null>(null);
  const [profile, setProfile] = useState<TaxProfile | null>(null);
  const [linkStatus, setLinkStatus] = useState<AtkStatus | null>(null);
  const [quote, setQuote] = useState<CartQuote | null>(null);
  const [queued, setQueued] = useState(0);
  const [heldCarts, setHeldCarts] = useState<HeldCart[]>(() => listHeldCarts());
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const [isManager, setIsManager] = useState(false);
  const [shift, setShift] = useState<ShiftRecord | null>(hasOpenShift(props.shift) ? props.shift : null);
  const [shiftOpen, setShiftOpen] = useState(hasOpenShift(props.shift));

  const [confirmOpen, setConfirmOpen] = useState(false);
  const [creditOpen, setCreditOpen] = useState(false);
  const [customOpen, setCustomOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [heldOpen, setHeldOpen] = useState(false);
  const [printerOpen, setPrinterOpen] = useState(() => shouldPromptPrinterSetup());
  const [openShiftOpen, setOpenShiftOpen] = useState(!hasOpenShift(props.shift));
  const [needShiftOpen, setNeedShiftOpen] = useState(false);
  const [logoutWarnOpen, setLogoutWarnOpen] = useState(false);
  const [closeShiftOpen, setCloseShiftOpen] = useState(false);
  const [cashOpen, setCashOpen] = useState(false);
  const [tillOpen, setTillOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [refundOf, setRefundOf] = useState<ReceiptDetail | undefined>();
  const [returnOpen, setReturnOpen] = useState(false);
  const [sessionEmail, setSessionEmail] = useState<string | undefined>();
  const [billsOpen, setBillsOpen] = useState(false);
  const [reportCanClose, setReportCanClose] = useState(true);
  const [remoteClosedOpen, setRemoteClosedOpen] = useState(false);

  const clientRef = useRef<string | null>(null);
  const approvalSaleId = useRef<string | null>(null);
  // The cloud's id of the cart's sale, with the key of what it was sent for.
  const cloudSale = useRef<{ key: string; id: string } | null>(null);
  const busyRef = useRef(false);
  // The status as last answered: a sale reads it after awaiting the check,
  // never a value of the render that started it.
  const fiscalSeen = useRef<{ adminId?: string; status: KnownFiscalStatus | null; unknown: boolean }>({ status: null, unknown: false });
  const statusCheck = useRef<Promise<void>>(Promise.resolve());
  const shownQuote = useRef<ShownQuote | null>(null);
  const alive = useRef(true);
  const printerPromptShown = useRef(printerOpen);
  const paidField = useRef<HTMLInputElement>(null);
  const lastQuantity = useRef<HTMLInputElement>(null);
  const lastDiscount = useRef<HTMLInputElement>(null);
  const search = useRef<SearchHandle>(null);

  const cartTotal = useMemo(() => roundCurrency(cart.reduce((sum, l) => sum + (Number(l.total) || 0), 0)), [cart]);
  const registered = status?.registered === true;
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

  const checkFiscalStatus = useCallback(async (id: string) => {
    try {
      const s = await fiscalStatus(id);
      rememberFiscalStatus(id, s);
      const known = { adminId: id, registered: s.registered === true };
      fiscalSeen.current = { adminId: id, status: known, unknown: false };
      if (!alive.current) return;
      setStatus(known);
      if (s.registered) {
        fiscalAtkStatus(id).then(
          (link) => alive.current && setLinkStatus(link),
          (e: unknown) => console.error("Fiscal status unavailable:", e),
        );
      }
    } catch (e) {
      console.error("Fiscal status unavailable:", e);
      // A till seen registered keeps its journal; one never seen refuses to sell.
      const seen = lastKnownFiscalStatus(id);
      fiscalSeen.current = { adminId: id, status: seen ?? null, unknown: !seen };
      if (alive.current) setStatus(seen ?? null);
    }
  }, []);

  /** Resolves the business, then its status; a sale started meanwhile waits for both. */
  const recheckStatus = useCallback(() => {
    const business = resolveAdminId().catch(() => undefined);
    statusCheck.current = business.then(async (id) => {
      if (!alive.current || !id) return;
      setAdminId(id);
      await checkFiscalStatus(id);
    });
    return business;
  }, [checkFiscalStatus]);

  // Opening the screen.
  useEffect(() => {
    alive.current = true;
    let stopSchedule: (() => void) | undefined;
    void recheckStatus().then((id) => {
      if (!alive.current || !id) return;
      stopSchedule = startFiscalSyncSchedule(id);
      loadTaxProfile(id).then(
        (p) => alive.current && setProfile(p),
        (e: unknown) => console.error("Tax profile unavailable:", e),
      );
    });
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
      setCloseShiftOpen(false);
      setOpenShiftOpen(false);
      setRemoteClosedOpen(true);
    };
    window.addEventListener("online", onOnline);
    window.addEventListener(SHIFT_CLOSED_EVENT, onRemoteClose);
    return () => {
      alive.current = false;
      stopSchedule?.();
      window.removeEventListener("online", onOnline);
      window.removeEventListener(SHIFT_CLOSED_EVENT, onRemoteClose);
    };
  }, [recheckStatus, refreshQueued]);

  // Paid follows the amount to pay whenever what it is made of changes; the cashier may then type another.
  const paidKey = JSON.stringify([amounts.toPay, cartTotal, discountValue, discountMode, quote?.ttc ?? null, cardAmount, profile?.cashRounding ?? null]);
  const [paidFor, setPaidFor] = useState("");
  if (paidFor !== paidKey) {
    setPaidFor(paidKey);
    setPaid(amounts.toPay.toFixed(2));
  }

  // The quote of a registered till: only the latest request's answer is kept.
  const quoteGeneration = useRef(0);
  useEffect(() => {
    const generation = ++quoteGeneration.current;
    if (!registered || cart.length === 0) {
      void Promise.resolve().then(() => generation === quoteGeneration.current && setQuote(null));
      return;
    }
    let request: Promise<CartQuote>;
    let key = "";
    try {
      const lines = buildDraftLines(cart, profile?.defaultVatBp);
      const discount = buildOrderDiscount(discountMode, discountValue);
      key = quoteKey(lines, discount);
      request = quoteCart(lines, discount);
    } catch {
      request = Promise.reject(new Error("no quote"));
    }
    request.then(
      (q) => {
        if (generation !== quoteGeneration.current) return;
        shownQuote.current = { key, quote: q };
        setQuote(q);
      },
      () => {
        if (generation !== quoteGeneration.current) return;
        shownQuote.current = null;
        setQuote(null);
      },
    );
  }, [registered, cartTotal, cart, discountMode, discountValue, profile]);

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

  const labels = useMemo<ReceiptLabels>(
    () => ({
      total: t("Total"),
      paid: t("Paid"),
      change: t("Change"),
      vatNumber: t("ReceiptVatNumber"),
      businessId: t("ReceiptBusinessId"),
      ticket: t("ReceiptTicket"),
      vat: t("ReceiptVat"),
      excludingVat: t("ReceiptExclVat"),
      credit: t("ReceiptOnAccount"),
      duplicate: t("ReceiptDuplicate"),
      creditNote: t("ReceiptCreditNote"),
      refundOf: t("ReceiptRefundOf"),
      refunded: t("ReceiptRefunded"),
      rounding: t("ReceiptRounding"),
      toPay: t("ReceiptToPay"),
      cashBack: t("RefundCashBack"),
      cash: t("Cash"),
      card: t("Card"),
      subtotal: t("Subtotal"),
      discount: t("Discount"),
      cashier: t("ReceiptCashier"),
      thanks: t("ReceiptThanks"),
      currency: storeCurrency,
    }),
    [t, storeCurrency],
  );

  const receiptBusiness = useMemo<ReceiptBusiness | null>(() => {
    if (!business && !profile) return null;
    const legal = text(profile?.legalName);
    const vat = text(profile?.vatNumber);
    return {
      name: business?.name ?? null,
      address: business?.address ?? null,
      businessID: business?.businessID ?? null,
      legalName: legal || business?.name || null,
      vatNumber: vat || null,
    };
  }, [business, profile]);

  // The cloud road's receipt: its outcome is not shown (a journaled sale's is, in afterSale).
  const print = useCallback(
    (receipt: PrintableReceipt) => {
      void PrintDispatcher(receipt, labels, receiptBusiness).catch(
        (e: unknown) => void logError("Receipt not printed", { error: e instanceof Error ? e.message : String(e) }),
      );
    },
    [labels, receiptBusiness],
  );

  const addToShift = useCallback(
    // offJournal: a sale the signed journal will not hold (the cloud road), kept apart for the shift report.
    async (add: { totalSales: number; totalDiscount: number; totalAmountPaid: number; totalStoreDebt: number; totalCash: number }, offJournal = false) => {
      if (!shift) return;
      await updateShift({ id: shift.id, date: shift.date, startTime: shift.startTime, endTime: shift.endTime, ...add }, { offJournal });
      const [again] = await listShifts();
      if (alive.current) setShift(again ?? null);
    },
    [shift],
  );

  // Once per opening on a registered till with a shift: the journal's sales
  // that the page's books lack (the program stopped after the commit).
  const caughtUp = useRef(false);
  useEffect(() => {
    if (caughtUp.current || !status?.registered || !adminId || !shift || !hasOpenShift(shift)) return;
    caughtUp.current = true;
    void catchUpJournal(adminId, shift, addToShift);
  }, [status, adminId, shift, addToShift]);

  const customerOfDraft = useCallback(
    (typedName: string, chosen: Client | null) => {
      if (chosen) return { id: chosen.clientID, name: chosen.ownerName || chosen.businessName || typedName };
      return typedName.trim() ? { name: typedName.trim() } : undefined;
    },
    [],
  );

  /**
   * The fiscal road; throws the refusal for the caller to show. Once the
   * journal answered the sale is done: the cart is cleared and what follows
   * runs in the background, its problems shown as its own.
   */
  const fiscalRoad = async (shortfall: Shortfall, typedName: string, chosen: Client | null, approver?: string) => {
    const { adminId: businessId, status: seen } = fiscalSeen.current;
    if (!businessId) throw new CodedError("NotRegistered");
    clientRef.current ??= crypto.randomUUID();
    const draftCustomer = customerOfDraft(typedName, chosen);
    const soldCart = cart;
    const { receipt } = await commitFiscalSale(
      {
        adminId: businessId,
        status: seen,
        profile,
        cart: soldCart,
        discountMode,
        discountValue,
        paid,
        card: amounts.card,
        amountGiven,
        shortfall,
        customer: draftCustomer,
        operator: { id: employee.employeeID, name: cashier || employee.employeeID },
        approver,
        totalShown: amounts.total,
        clientRef: clientRef.current,
        shown: shownQuote.current,
      },
      (p) => alive.current && setProfile(p),
    );
    clientRef.current = null;
    if (alive.current) {
      setLastChange((Number(receipt.change) || 0) / 100);
      clearCart();
    }
    void afterFiscalSale(
      {
        adminId: businessId,
        employeeId: employee.employeeID ?? "",
        cashier,
        operator: cashier || employee.employeeID,
        amountGiven: numberOf(amountGiven),
        clientName: draftCustomer?.name,
        couponInfo: (atk, operator) =>
          couponPrintInfoFor(businessId, atk, operator, undefined, true, linkStatus, (s) => alive.current && setLinkStatus(s)),
        print: (r) => PrintDispatcher(r, labels, receiptBusiness),
        addToShift,
        t: t as AfterSaleContext["t"],
      },
      soldCart,
      receipt,
    );
  };

  /** The cloud road of a sale without approval. */
  const cloudRoad = async () => {
    const lines = spreadOrderDiscount(cart, amounts.orderDiscount, cartTotal);
    const seller = `${employee.firstname ?? ""} ${employee.lastname ?? ""}`;
    const clientName = customer?.ownerName ?? "";
    const paidN = numberOf(paid);
    const givenN = numberOf(amountGiven);
    // One id per sale: a retry of the same cart is the same sale for the
    // cloud; a cart changed after a refusal is another one.
    const saleKey = JSON.stringify([lines, paidN, givenN, clientName, customer?.clientID ?? null, summary]);
    if (cloudSale.current?.key !== saleKey) cloudSale.current = { key: saleKey, id: crypto.randomUUID() };
    const saleId = cloudSale.current.id;
    let receiptLines: CartLine[] = lines;
    let fiscal;
    let registeredSale = false;
    const queue = async () => {
      const answer = await queueSaleOffline(employee.employeeID ?? "", lines, new Date(), paidN, givenN, false, clientName, customer, seller, summary, saleId);
      if (answer.error) setMessage(t(answer.error));
      else registeredSale = true;
    };
    if (online) {
      const answer = await registerSaleOnline(employee.employeeID ?? "", lines, paidN, givenN, false, clientName, customer, seller, summary, saleId);
      if (answer.success) {
        receiptLines = withCloudVatRates(lines, answer.receipt);
        fiscal = answer.bill;
        registeredSale = true;
      } else if (answer.networkError) {
        await queue();
      } else {
        setMessage(t(answer.error || "WentWrong"));
      }
    } else {
      await queue();
    }
    if (!registeredSale) return;
    try {
      await addToShift({
        totalSales: amounts.total,
        totalDiscount: roundCurrency(lines.reduce((s, l) => s + (Number(l.discountPrice) || 0), 0)),
        totalAmountPaid: paidN,
        totalStoreDebt: 0,
        totalCash: roundCurrency(Math.max(paidN - amounts.card, 0)),
      }, true);
    } catch (e) {
      console.error("Local sale reports not updated:", e);
    }
    if (alive.current) {
      setLastChange(change);
      clearCart();
    }
    print({
      sales: receiptLines.map((l) => ({ ...l, vatRateBp: l.vatRateBp ?? undefined })),
      total: amounts.total,
      amountPaid: paidN,
      amountGiven: givenN,
      storeDebt: false,
      clientName,
      selectedClient: customer,
      date: new Date().toISOString(),
      cashier,
      fiscal: fiscal as PrintableReceipt["fiscal"],
    });
  };

  const registerSale = async () => {
    if (!shiftOpen || !hasOpenShift(props.shift ?? shift)) {
      setNeedShiftOpen(true);
      return;
    }
    if (cart.length === 0) return;
    if (toCents(paid) < Math.min(toCents(amounts.total), toCents(amounts.toPay))) {
      setCreditOpen(true);
      return;
    }
    // One registration at a time, whichever path started it.
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await statusCheck.current;
      const seen = fiscalSeen.current;
      if (seen.status?.registered) {
        try {
          await fiscalRoad("none", customer?.ownerName ?? "", customer);
        } catch (e) {
          if (alive.current) setMessage(fiscalSaleErrorText(e, t));
        }
      } else if (seen.unknown) {
        setMessage(fiscalSaleErrorText(new CodedError("StatusUnavailable", "fiscal status unavailable"), t));
      } else {
        // Only this road can change the queue.
        await cloudRoad().finally(() => void refreshQueued());
      }
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const saveSales: SaveSales = async (password, addToDebts, typedName, chosenText, approverEmail) => {
    const session = await getSessionUser();
    if ("error" in session) return { error: "NoUser" };
    const approver =
      text(approverEmail) || text(session.attributes.email) || text(session.attributes.preferred_username) || text(session.user.username);
    const chosen = parseClient(chosenText);
    if (busyRef.current) return { results: { error: "WentWrong" } };
    busyRef.current = true;
    try {
      await statusCheck.current;
      const seen = fiscalSeen.current;
      if (seen.status?.registered) {
        if (!online) return { results: { error: "Offline", message: t("DebtApprovalNeedsConnection") } };
        try {
          await verifyManagerPassword(approver, password);
        } catch (e) {
          return { results: { error: e instanceof CodedError ? e.code : "WentWrong" } };
        }
        try {
          await fiscalRoad(addToDebts ? "credit" : "discount", typedName, chosen, approver);
          return { results: { success: true } };
        } catch (e) {
          return { results: { error: "FiscalSaleFailed", message: fiscalSaleErrorText(e, t) } };
        }
      }
      if (seen.unknown) {
        return { results: { error: "FiscalSaleFailed", message: fiscalSaleErrorText(new CodedError("StatusUnavailable", "fiscal status unavailable"), t) } };
      }
      const lines = spreadOrderDiscount(cart, amounts.orderDiscount, cartTotal);
      approvalSaleId.current ??= crypto.randomUUID();
      const paidN = numberOf(paid);
      const givenN = numberOf(amountGiven);
      const answer = await saveSaleWithApproval({
        username: approver,
        password,
        sales: lines,
        profileID: employee.employeeID ?? "",
        adminID: employee.adminID ?? "",
        managerID: employee.managerID ?? "",
        amountPaid: paidN,
        amountGiven: givenN,
        storeDebt: addToDebts,
        clientName: typedName,
        selectedClient: chosenText ?? "",
        payment: summary,
        clientSaleId: approvalSaleId.current,
      });
      if (!answer.success) return { results: { error: answer.error || "WentWrong" } };
      const fiscal = "receipt" in answer ? cloudReceiptInfo(answer.receipt, summary, paidN, givenN) : undefined;
      const receiptLines = "receipt" in answer ? withCloudVatRates(lines, answer.receipt) : lines;
      await addToDayReport(employee.employeeID ?? "", receiptLines, paidN, givenN, cashier, fiscal);
      try {
        await addToShift({
          totalSales: amounts.total,
          totalDiscount: roundCurrency(lines.reduce((s, l) => s + (Number(l.discountPrice) || 0), 0)),
          totalAmountPaid: paidN,
          totalStoreDebt: addToDebts ? roundCurrency(Math.max(amounts.total - paidN, 0)) : 0,
          totalCash: roundCurrency(Math.max(paidN - amounts.card, 0)),
        }, true);
      } catch (e) {
        console.error("Local sale reports not updated:", e);
      }
      if (alive.current) clearCart();
      approvalSaleId.current = null;
      print({
        sales: receiptLines.map((l) => ({ ...l, vatRateBp: l.vatRateBp ?? undefined })),
        total: amounts.total,
        amountPaid: paidN,
        amountGiven: givenN,
        storeDebt: addToDebts,
        clientName: typedName,
        selectedClient: chosen,
        date: new Date().toISOString(),
        cashier,
        fiscal: fiscal as PrintableReceipt["fiscal"],
      });
      return { results: { success: true } };
    } catch (e) {
      return { error: e instanceof Error ? e.message : String(e) };
    } finally {
      busyRef.current = false;
    }
  };

  // Keys and the scanner. The listener reads the latest state through a ref.
  const followUps = (): FollowUpContext => ({
    adminId: adminId ?? "",
    employeeId: employee.employeeID ?? "",
    cashier,
    labels,
    business: receiptBusiness,
    shift,
    reloadShift: async () => {
      const [again] = await listShifts();
      if (alive.current) setShift(again ?? null);
    },
    couponInfo: (atk, operator, reason, sendFirst) =>
      couponPrintInfoFor(adminId ?? "", atk, operator, reason, sendFirst, linkStatus, (s) => alive.current && setLinkStatus(s)),
    createProductReturn: (record) => createProductReturn(record as never) as never,
    t: t as FollowUpContext["t"],
  });

  // The first-run prompt waits behind nothing: it is shown (and marked as
  // offered) only once the shift dialog is out of the way.
  const printerShown = printerOpen && !openShiftOpen;
  useEffect(() => {
    if (printerShown && printerPromptShown.current) {
      printerPromptShown.current = false;
      markPrinterPrompted();
    }
  }, [printerShown]);

  const dialogOpen =
        creditOpen ||
    customOpen ||
    pickerOpen ||
    heldOpen ||
    printerOpen ||
    openShiftOpen ||
    needShiftOpen ||
    logoutWarnOpen ||
    closeShiftOpen ||
    cashOpen ||
    tillOpen ||
    helpOpen ||
    historyOpen ||
    !!refundOf ||
    returnOpen ||
    billsOpen ||
    remoteClosedOpen;
  useCounterKeys({
    catalogue,
    confirmOpen,
    creditOpen,
    dialogOpen,
    onScanned: addEntry,
    setConfirmOpen,
    register: () => void registerSale(),
    removeLast: () => setCart((c) => c.slice(0, -1)),
    paid: paidField,
    lastQuantity,
    lastDiscount,
    search,
  });

  const logout = () => {
    if (cart.length > 0) setLogoutWarnOpen(true);
    else props.onLogout();
  };

  const shiftClosed = () => {
    setShift(null);
    setShiftOpen(false);
    props.onLogoutAfterShiftClosed();
  };


  // The custom item offers the profile's active rates, and only from a configured profile.
  const customRates = useMemo(
    () =>
      profile?.configured === true
        ? (profile.vatRates ?? []).filter((r) => r.active === true && typeof r.bp === "number").map((r) => ({ id: String(r.id), bp: r.bp, label: r.label }))
        : [],
    [profile],
  );

  const notice =
    linkStatus?.onboarded && (linkStatus.rejected > 0 || linkStatus.pending > 0)
      ? linkStatus.rejected > 0
        ? t("AtkRejectedNotice", { n: linkStatus.rejected })
        : t("AtkOfflineNotice", { n: linkStatus.pending })
      : "";

  const money = (v: number) => `${v.toFixed(2)} ${currency}`.trim();

  return (
    <div data-screen="counter" className="relative flex min-h-screen flex-col bg-gray-50 dark:bg-gray-900">
      <CounterToolbar
        employeeName={cashier || displayName || ""}
        shiftOpen={shiftOpen}
        onBack={logout}
        onInstructions={() => setHelpOpen(true)}
        onShiftBills={() => setBillsOpen(true)}
        onShiftReport={() => {
          setReportCanClose(false);
          setCloseShiftOpen(true);
        }}
        onPrintBill={() => {
          setMessage("");
          // A registered till prints again only through the journal, as a counted duplicate.
          if (registered && adminId) {
            setHistoryOpen(true);
            return;
          }
          void printLastBill({ labels, business: receiptBusiness, t }).then((problem) => {
            if (problem && alive.current) setMessage(problem);
          });
        }}
        onToggleShift={() => {
          if (shiftOpen) {
            setReportCanClose(true);
            setCloseShiftOpen(true);
          } else setOpenShiftOpen(true);
        }}
        onCashInOut={() => setCashOpen(true)}
        onPrinterSettings={() => setPrinterOpen(true)}
        onTillSettings={() => setTillOpen(true)}
      />

      <div className="flex flex-1 gap-4 p-4">
        <div className="flex min-w-0 flex-1 flex-col gap-3">
          <UnprintedNotices
            adminId={adminId}
            onPrint={(owed) => printOwedReceipt(owed, fiscalRecordDuplicate, (d) => printDuplicate(followUps(), d), t as AfterSaleContext["t"])}
          />
          {notice ? (
            <button type="button" data-notice="atk" onClick={() => setTillOpen(true)} className="rounded border border-amber-400 bg-amber-50 p-2 text-left text-sm text-amber-900">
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
              <ProductSearch handle={search} items={catalogue as never} placeholder={t("TypreBarcodeName")} currency={currency} onSelect={(e) => addEntry(e as CatalogueItem)} />
            </div>
            <button type="button" data-action="custom-item" onClick={() => setCustomOpen(true)} className="tap rounded bg-white px-3 text-sm whitespace-nowrap shadow dark:bg-gray-800">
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
              <button type="button" data-action="history" onClick={() => setHistoryOpen(true)} className="tap rounded bg-white px-3 text-sm whitespace-nowrap shadow dark:bg-gray-800">
                {t("ReceiptHistory")}
              </button>
            ) : null}
            {isManager ? (
              <button type="button" data-action="return" onClick={() => setReturnOpen(true)} className="tap rounded bg-white px-3 text-sm whitespace-nowrap shadow dark:bg-gray-800">
                {t("ProductReturn")}
              </button>
            ) : null}
            <button type="button" data-action="held" onClick={() => setHeldOpen(true)} className="tap rounded bg-white px-3 text-sm whitespace-nowrap shadow dark:bg-gray-800">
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

        <aside className="flex w-80 shrink-0 flex-col gap-2 rounded-lg bg-white p-3 shadow xl:w-96 dark:bg-gray-800">
          <div className="flex items-center justify-between text-sm">
            <span data-testid="online-state" className={online ? "text-green-700" : "text-red-700"}>
              {online ? t("Online") : t("Offline")}
            </span>
            {queued > 0 ? (
              <span data-testid="pending-sync" title={t("PendingSyncHint")} className="text-amber-700">
                {t("PendingSync", { count: queued })}
              </span>
            ) : null}
          </div>
          <label className={PAY_ROW}>
            <span className="flex-1">{t("AmountGiven")}</span>
            <BoundedInput rule={AMOUNT_RULE} data-field="amount-given" value={amountGiven} onChange={setAmountGiven} className={PAY_INPUT} />
          </label>
          <label className={PAY_ROW}>
            <span className="flex-1">{t("Paid")}</span>
            <BoundedInput ref={paidField} rule={AMOUNT_RULE} data-field="paid" value={paid} onChange={setPaid} className={PAY_INPUT} />
          </label>
          <label className={PAY_ROW}>
            <span className="flex-1">{t("CardAmount")}</span>
            <BoundedInput rule={AMOUNT_RULE} data-field="card" value={cardAmount} onChange={setCardAmount} className={PAY_INPUT} />
          </label>
          {amounts.card > 0 ? (
            <p data-testid="payment-method" className="text-sm">
              {t("PaymentMethod")}
              {": "}
              {amounts.paymentMethod === "SPLIT"
                ? `${t("Cash")} ${amounts.cash.toFixed(2)} + ${t("Card")} ${amounts.card.toFixed(2)}`
                : amounts.paymentMethod === "CARD"
                  ? t("Card")
                  : t("Cash")}
            </p>
          ) : null}
          <div className="text-sm">
            {customer ? (
              <span data-testid="customer" className="flex items-center justify-between gap-2">
                <span className="truncate">{customer.ownerName}</span>
                <button type="button" aria-label="remove customer" onClick={() => setCustomer(null)} className="tap rounded hover:bg-gray-100 dark:hover:bg-gray-700">
                  ✕
                </button>
              </span>
            ) : (
              <button type="button" data-action="add-customer" onClick={() => setPickerOpen(true)} className="tap w-full rounded border border-dashed border-cyan-600 px-3 text-left text-cyan-700">
                {"+ "}
                {t("AddCustomer")}
              </button>
            )}
          </div>
          <div className="flex items-center gap-1 text-sm">
            <label className="flex flex-1 items-center gap-2">
              <span className="flex-1">{t("OrderDiscount")}</span>
              <BoundedInput rule={discountMode === "percent" ? PERCENT_RULE : AMOUNT_RULE} data-field="order-discount" value={discountValue} onChange={setDiscountValue} className="tap w-20 rounded border px-2 text-right" />
            </label>
            <button type="button" aria-pressed={discountMode === "amount"} onClick={() => setDiscountMode("amount")} className={`tap rounded px-2 ${discountMode === "amount" ? "bg-cyan-600 text-white" : "bg-gray-100"}`}>
              {currency || "#"}
            </button>
            <button type="button" aria-pressed={discountMode === "percent"} onClick={() => setDiscountMode("percent")} className={`tap rounded px-2 ${discountMode === "percent" ? "bg-cyan-600 text-white" : "bg-gray-100"}`}>
              %
            </button>
          </div>
          <div className="text-center">
            {amounts.orderDiscount > 0 ? <p className="text-sm text-gray-500 line-through">{money(cartTotal)}</p> : null}
            <p data-testid="total" className="text-3xl font-bold tabular-nums text-gray-900 dark:text-white">
              {money(amounts.total)}
            </p>
            {amounts.orderDiscount > 0 ? <p className="text-sm text-gray-600">{`− ${money(amounts.orderDiscount)}`}</p> : null}
            <p className="text-xs uppercase text-gray-500">{t("Total")}</p>
            {amounts.rounding !== 0 ? (
              <p data-testid="rounding" className="text-sm">
                {`${t("ReceiptRounding")} ${amounts.rounding > 0 ? "+" : "−"}${(Math.abs(amounts.rounding) / 100).toFixed(2)} · ${t("ReceiptToPay")} ${money(amounts.toPay)}`}
              </p>
            ) : null}
          </div>
          {cart.length === 0 && lastChange !== null ? (
            <ChangeFigure label={t("Change")} amount={money(lastChange)} emphasised={lastChange > 0} />
          ) : (
            <ChangeFigure label={t("Change")} amount={money(change)} emphasised={change > 0} />
          )}
          <div className="flex gap-2">
            <button
              type="button"
              data-action="register"
              disabled={busy}
              onClick={() => void registerSale()}
              className="tap flex flex-1 items-center justify-center gap-2 rounded-lg bg-cyan-600 px-4 font-semibold whitespace-nowrap text-white disabled:opacity-60"
            >
              {busy ? <Spinner /> : null}
              {t("Register")}
            </button>
            {cart.length > 0 ? (
              <button type="button" data-action="clear-cart" onClick={clearCart} className="tap rounded-lg bg-gray-100 px-3 text-sm whitespace-nowrap dark:bg-gray-700">
                {t("ClearCart")}
              </button>
            ) : null}
          </div>
          <ul className="flex flex-wrap gap-x-3 gap-y-1 text-xs text-gray-500">
            <li>F1 {t("Paid")}</li>
            <li>F2 {t("Quantity")}</li>
            <li>F3 {t("Discount")}</li>
            <li>F5 {t("Confirm")}</li>
            <li>Esc {t("Remove")}</li>
          </ul>
        </aside>
      </div>

      {message ? <ErrorPopup error={message} onClose={() => setMessage("")} /> : null}

      <RegisterConfirmDialog
        open={confirmOpen}
        labels={{ title: t("RegisterSalesInfo"), confirm: t("Confirm"), close: t("Close") }}
        onClose={() => setConfirmOpen(false)}
        onConfirm={() => {
          setConfirmOpen(false);
          void registerSale();
        }}
      />
      <CreditSaleDialog
        open={creditOpen}
        title={t("Warning")}
        message={t("ConfirmDebtPrompt")}
        askEmail={!isManager}
        client={customer}
        onAccount={`${t("ReceiptOnAccount")} ${money(Math.max(toCents(amounts.toPay) - toCents(paid), 0) / 100)}`}
        onClose={() => {
          setCreditOpen(false);
          approvalSaleId.current = null;
        }}
        saveSales={async (...args) => {
          const answer = await saveSales(...args);
          if (answer.results?.success) setCreditOpen(false);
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
        open={customOpen}
        onClose={() => setCustomOpen(false)}
        rates={customRates}
        defaultRate={profile?.defaultVatBp}
        onAdd={(name, price, quantity, vatRateBp) => {
          setCart((c) => [
            ...c,
            {
              lineId: crypto.randomUUID(),
              categoryID: "UNCATEGORIZED",
              barcode: "no-barcode",
              productItem: "",
              productName: name,
              productID: "custom",
              discount: 0,
              total: price * quantity,
              itemPrice: price,
              soldAt: new Date().toISOString(),
              quantity,
              discountPrice: 0,
              vatRateBp,
            },
          ]);
          setCustomOpen(false);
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
        open={pickerOpen}
        onClose={() => setPickerOpen(false)}
        onSelect={(c) => {
          setCustomer(c);
          setPickerOpen(false);
        }}
        labels={{ title: t("AddCustomer"), search: t("ClientSearchPlaceholder"), close: t("Close"), none: t("NoResults") }}
      />
      <HeldCartsDialog
        open={heldOpen}
        onClose={() => setHeldOpen(false)}
        carts={heldCarts}
        currency={currency}
        onResume={(held) => {
          const resumed = resumedCart(held);
          setCart(resumed.lines);
          setDiscountValue(resumed.orderDiscount.value);
          setDiscountMode(resumed.orderDiscount.mode);
          setCustomer(resumed.customer);
          dropHeldCart(held.id);
          setHeldCarts(listHeldCarts());
          setHeldOpen(false);
        }}
        onDelete={(id) => {
          dropHeldCart(id);
          setHeldCarts(listHeldCarts());
        }}
        labels={{ title: t("HeldSales"), empty: t("NoHeldSales"), resume: t("Resume"), items: t("Items"), close: t("Close") }}
      />
      <PrinterSettingsDialog
        open={printerShown}
        onClose={() => setPrinterOpen(false)}
        onTestPrint={async () => (await printTestReceipt(labels, receiptBusiness)).printed}
      />
      <OpenShiftDialog
        open={openShiftOpen}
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
          setOpenShiftOpen(false);
          setShiftOpen(opened);
          if (record) {
            setShift(record);
            props.onShiftOpened(record);
          }
        }}
        onClose={() => {
          setOpenShiftOpen(false);
          if (!hasOpenShift(props.shift)) props.onLogout();
        }}
      />
      {/* Kept mounted while the shift lives: opened again, it keeps the type and reason chosen before. */}
      {shift?.id ? (
        <CashMovementDialog open={cashOpen} shiftId={String(shift.id)} createdByName={cashier || undefined} currency={currency} onClose={() => setCashOpen(false)} />
      ) : null}
      <ConfirmDialog
        open={needShiftOpen}
        title={t("OpenShift")}
        message={t("OpenShiftBeforeRegisteringSales")}
        labels={{ confirm: t("OpenShift"), cancel: t("Close") }}
        onConfirm={() => {
          setNeedShiftOpen(false);
          setOpenShiftOpen(true);
        }}
        onCancel={() => setNeedShiftOpen(false)}
      />
      <ConfirmDialog
        open={logoutWarnOpen}
        title={t("Warning")}
        message={t("WarningMessage")}
        labels={{ confirm: t("Logout"), cancel: t("Cancel") }}
        onConfirm={() => {
          setLogoutWarnOpen(false);
          props.onLogout();
        }}
        onCancel={() => setLogoutWarnOpen(false)}
      />
      {closeShiftOpen && shift ? (
        <ShiftReportDialog
          open
          shift={shift}
          title={t("ShiftReport")}
          canClose={shiftOpen && reportCanClose}
          onClose={() => setCloseShiftOpen(false)}
          onCloseShift={() => {
            setCloseShiftOpen(false);
            shiftClosed();
          }}
          texts={shiftReportTexts(t)}
        />
      ) : null}
      {/* Mounted only while open: a history fading out under the refund would
          give the focus back to its toolbar button once gone, out of the refund. */}
      {adminId && historyOpen ? (
        <ReceiptHistoryDialog
          open
          onClose={() => setHistoryOpen(false)}
          adminId={adminId}
          printDuplicate={(duplicate) => printDuplicate(followUps(), duplicate)}
          onRefund={(receipt) => {
            setHistoryOpen(false);
            setRefundOf(receipt);
          }}
        />
      ) : null}
      {adminId && refundOf ? (
        <RefundDialog
          open
          onClose={() => setRefundOf(undefined)}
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
        open={returnOpen}
        onClose={() => setReturnOpen(false)}
        products={catalogue as never}
        onSubmit={(record) => submitProductReturn(followUps(), record as never) as never}
        translateError={(key) => t(key)}
      />
      <KeyboardHelpDialog open={helpOpen} onClose={() => setHelpOpen(false)} />
      <ShiftBillsDialog open={billsOpen} onClose={() => setBillsOpen(false)} title={t("ShiftReport")} emptyText={t("NoSales")} />
      <TillRegistrationDialog
        open={tillOpen}
        onClose={() => {
          setTillOpen(false);
          // A registration may have changed the road: read the status again.
          void recheckStatus();
        }}
      />
      <MessageDialog
        open={remoteClosedOpen}
        title={t("ShiftClosedRemotelyTitle")}
        message={t("ShiftClosedRemotelyMessage")}
        buttonText={t("OK")}
        onButton={() => {
          setRemoteClosedOpen(false);
          shiftClosed();
        }}
        onClose={() => {
          setRemoteClosedOpen(false);
          shiftClosed();
        }}
      />
    </div>
  );
}
