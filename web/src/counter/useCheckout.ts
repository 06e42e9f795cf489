// The sale as the counter runs it: the journal's road on a registered till,
// else the cloud's (or its offline queue); the approved sale on credit or
// discount; one registration at a time.
import { useRef, useState, type MutableRefObject } from "react";
import type { TFunction } from "i18next";
import { CodedError } from "../fiscal/errors";
import { verifyManagerPassword, type TaxProfile } from "../fiscal/cloud";
import type { AtkStatus } from "../fiscal/atk";
import { getSessionUser } from "../identity/session";
import { PrintDispatcher, type PrintableReceipt, type ReceiptBusiness, type ReceiptLabels } from "../printing";
import { sellOnCloud, saveSaleWithApproval, cloudReceiptInfo, withCloudVatRates } from "../checkout/cloudSale";
import { addToDayReport } from "../checkout/dayReport";
import { roundCurrency, toCents, type CartLine, type Shortfall } from "../checkout/draft";
import type { Client } from "../checkout/clients";
import type { PaymentSummary } from "../checkout/types";
import type { counterAmounts, DiscountMode } from "../checkout/amounts";
import { spreadOrderDiscount } from "../checkout/money";
import { commitFiscalSale, couponPrintInfoFor, fiscalSaleErrorText, type KnownFiscalStatus, type ShownQuote } from "../checkout/fiscalRoad";
import { afterFiscalSale, type AfterSaleContext } from "../checkout/afterSale";
import type { Employee } from "../staff/db";
import type { ShiftRecord } from "../shift";
import type { SaveSales } from "./dialogs";
import { hasOpenShift } from "./shift";

export type ShiftTotals = { totalSales: number; totalDiscount: number; totalAmountPaid: number; totalStoreDebt: number; totalCash: number };

export interface FiscalSeen {
  adminId?: string;
  status: KnownFiscalStatus | null;
  unknown: boolean;
}

export interface CheckoutInput {
  cart: CartLine[];
  cartTotal: number;
  amounts: ReturnType<typeof counterAmounts>;
  summary: PaymentSummary;
  change: number;
  paid: string;
  amountGiven: string;
  discountMode: DiscountMode;
  discountValue: string;
  customer: Client | null;
  employee: Employee;
  cashier: string;
  online: boolean;
  profile: TaxProfile | null;
  setProfile: (p: TaxProfile) => void;
  linkStatus: AtkStatus | null;
  setLinkStatus: (s: AtkStatus) => void;
  fiscalSeen: MutableRefObject<FiscalSeen>;
  statusCheck: MutableRefObject<Promise<void>>;
  shownQuote: MutableRefObject<ShownQuote | null>;
  cloudSale: MutableRefObject<{ key: string; id: string } | null>;
  alive: MutableRefObject<boolean>;
  labels: ReceiptLabels;
  receiptBusiness: ReceiptBusiness | null;
  print: (receipt: PrintableReceipt) => void;
  addToShift: (add: ShiftTotals, offJournal?: boolean) => Promise<void>;
  clearCart: () => void;
  setLastChange: (change: number) => void;
  setMessage: (message: string) => void;
  refreshQueued: () => Promise<void>;
  shiftOpen: boolean;
  shift: ShiftRecord | null;
  propsShift: ShiftRecord | null;
  onNeedShift: () => void;
  onCredit: () => void;
  t: TFunction;
}

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const numberOf = (v: string) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

function parseClient(textValue: string | undefined): Client | null {
  try {
    return textValue ? (JSON.parse(textValue) as Client) : null;
  } catch {
    return null;
  }
}

function customerOfDraft(typedName: string, chosen: Client | null) {
  if (chosen) return { id: chosen.clientID, name: chosen.ownerName || chosen.businessName || typedName };
  return typedName.trim() ? { name: typedName.trim() } : undefined;
}

export function useCheckout(input: CheckoutInput) {
  const {
    cart, cartTotal, amounts, summary, change, paid, amountGiven, discountMode, discountValue, customer, employee, cashier, online,
    profile, setProfile, linkStatus, setLinkStatus, fiscalSeen, statusCheck, shownQuote, cloudSale, alive, labels, receiptBusiness,
    print, addToShift, clearCart, setLastChange, setMessage, refreshQueued, shiftOpen, shift, propsShift, onNeedShift, onCredit, t,
  } = input;
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const clientRef = useRef<string | null>(null);
  const approvalSaleId = useRef<string | null>(null);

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
    const sold = await sellOnCloud({
      employeeId: employee.employeeID ?? "",
      sellerName: seller,
      sales: lines,
      amountPaid: paidN,
      amountGiven: givenN,
      storeDebt: false,
      clientName,
      selectedClient: customer,
      payment: summary,
      clientSaleId: saleId,
    }, online);
    if (!sold.ok) {
      setMessage(t(sold.error));
      return;
    }
    const receiptLines: CartLine[] = sold.receipt ? withCloudVatRates(lines, sold.receipt) : lines;
    const fiscal = sold.fiscal;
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
    if (!shiftOpen || !hasOpenShift(propsShift ?? shift)) {
      onNeedShift();
      return;
    }
    if (cart.length === 0) return;
    if (toCents(paid) < Math.min(toCents(amounts.total), toCents(amounts.toPay))) {
      onCredit();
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

  return { busy, registerSale, saveSales, forgetApprovalSale: () => void (approvalSaleId.current = null) };
}
