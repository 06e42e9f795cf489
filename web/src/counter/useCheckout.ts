import { useEffect, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { CodedError } from "../fiscal/errors";
import { verifyManagerPassword } from "../fiscal/cloud";
import { getSessionUser } from "../identity/session";
import { PrintDispatcher } from "../printing";
import { sellOnCloud, saveSaleWithApproval, cloudReceiptInfo, withCloudVatRates } from "../checkout/cloudSale";
import type { Shortfall } from "../checkout/draft";
import { cents, centsText, toCents, type Cents } from "../platform/money";
import { cashDue } from "../checkout/amounts";
import type { Client } from "../checkout/clients";
import { spreadOrderDiscount } from "../checkout/money";
import { commitFiscalSale, couponPrintInfoFor, fiscalSaleErrorText } from "../checkout/fiscalRoad";
import { afterCloudSale, afterFiscalSale, type AfterSaleContext, type CloudAfterSaleContext } from "../checkout/afterSale";
import type { Employee } from "../staff/db";
import type { ShiftRecord } from "../shift";
import type { SaveSales } from "./dialogs";
import { hasOpenShift } from "./shift";
import { focusPaymentField } from "./PaymentPanel";
import { refusedField } from "./BoundedInput";
import type { Cart } from "./useCart";
import { soldLines, soldLinesText } from "./cartUnits";
import type { CatalogueItem } from "../platform/store";
import type { CounterShift } from "./useCounterShift";
import type { FiscalState } from "./useFiscalState";
import type { ReceiptPrinting } from "./useReceiptPrinting";

export interface CheckoutInput {
  cart: Cart;
  shift: CounterShift;
  fiscal: FiscalState;
  printing: ReceiptPrinting;
  employee: Employee;
  cashier: string;
  online: boolean;
  /** The shift the counter was opened with. */
  openedShift: ShiftRecord | null;
  /** The catalogue as the counter has it: its word on which units are sold. */
  catalogue: CatalogueItem[];
  refreshQueued: () => Promise<void>;
  /** Shows why the cart's sale was refused. */
  refuse: (message: string) => void;
  /** Where a refused amount given is typed again. */
  amountGivenField: RefObject<HTMLInputElement | null>;
  onNeedShift: () => void;
  onCredit: () => void;
}

/**
 * A sale shows its spinner (and the disabled Register button) only once it
 * has taken this long. Drawn at once, the counter's render ran before the
 * journal call and its paint before the receipt; a sale done sooner is not
 * seen to wait. A second press meanwhile is refused all the same (busyRef).
 */
const BUSY_DRAWN_AFTER_MS = 150;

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
  const { cart: c, shift: counterShift, fiscal: fiscalState, printing, employee, cashier, online, openedShift, catalogue, refreshQueued, refuse, amountGivenField, onNeedShift, onCredit } = input;
  const { cart, cartTotal, amounts, summary, paid, amountGiven, discountMode, discountValue, customer, shownQuote, cloudSale } = c;
  const { profile, setProfile, linkStatus, setLinkStatus, fiscalSeen, statusCheck } = fiscalState;
  const { shift, shiftOpen, addToShift } = counterShift;
  const { labels, receiptBusiness, print } = printing;
  const { t } = useTranslation();
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const clientRef = useRef<string | null>(null);
  const approvalSaleId = useRef<string | null>(null);

  /** A new cart once a sale is done; `change` stays on the panel for the cashier to read. */
  const emptyCounter = (change?: Cents) => {
    if (!alive.current) return;
    if (change !== undefined) c.setLastChange(change);
    c.clearCart();
  };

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
    c.markSold(soldCart);
    clientRef.current = null;
    emptyCounter(cents(Number(receipt.change) || 0));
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

  const soldBy = { employeeId: employee.employeeID ?? "", cashier };
  const afterCloud = (change?: Cents): CloudAfterSaleContext => ({ addToShift, clear: () => emptyCounter(change), print });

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
      refuse(t(sold.error));
      return;
    }
    c.markSold(lines);
    await afterCloudSale(afterCloud(c.change), {
      ...soldBy,
      lines,
      receiptLines: sold.receipt ? withCloudVatRates(lines, sold.receipt) : lines,
      total: amounts.total,
      paid: toCents(paidN),
      given: toCents(givenN),
      card: amounts.card,
      storeDebt: false,
      clientName,
      selectedClient: customer,
      fiscal: sold.fiscal,
      booked: true,
    });
  };

  /** Why the cart cannot be sold: a unit counted as sold is never sold again, whatever brought it here. */
  const soldRefusal = () => {
    const sold = soldLines(cart, catalogue);
    return sold.length > 0 ? soldLinesText(sold, t) : "";
  };

  const registerSale = async () => {
    // A press handled before the emptied cart was drawn holds the sold one.
    if (c.isSold()) return;
    // What is booked is what the cashier sees: a text refused is mended first.
    const refused = refusedField();
    if (refused) {
      refused.focus();
      refused.select();
      return;
    }
    if (!shiftOpen || !hasOpenShift(openedShift ?? shift)) {
      onNeedShift();
      return;
    }
    if (cart.length === 0) return;
    const sold = soldRefusal();
    if (sold) {
      refuse(sold);
      return;
    }
    if (toCents(paid) < Math.min(amounts.total, amounts.toPay)) {
      onCredit();
      return;
    }
    // Booked as paid, the cash due would be missing from the drawer; an
    // empty or 0 amount given is exact cash.
    const given = toCents(amountGiven);
    const due = cashDue(amounts, toCents(paid));
    if (given > 0 && given < due) {
      refuse(t("AmountGivenShort", { amount: centsText(due - given), due: centsText(due) }));
      focusPaymentField(amountGivenField);
      return;
    }
    // One registration at a time, whichever path started it.
    if (busyRef.current) return;
    busyRef.current = true;
    const drawBusy = setTimeout(() => alive.current && busyRef.current && setBusy(true), BUSY_DRAWN_AFTER_MS);
    try {
      await statusCheck.current;
      const seen = fiscalSeen.current;
      if (seen.status?.registered) {
        try {
          await fiscalRoad("none", customer?.ownerName ?? "", customer);
        } catch (e) {
          if (alive.current) refuse(fiscalSaleErrorText(e, t));
        }
      } else if (seen.unknown) {
        refuse(fiscalSaleErrorText(new CodedError("StatusUnavailable", "fiscal status unavailable"), t));
      } else {
        // Only this road can change the queue.
        await cloudRoad().finally(() => void refreshQueued());
      }
    } finally {
      busyRef.current = false;
      clearTimeout(drawBusy);
      if (alive.current) setBusy(false);
    }
  };

  const saveSales: SaveSales = async (password, addToDebts, typedName, chosenText, approverEmail) => {
    if (c.isSold()) return { results: { success: true } };
    const sold = soldRefusal();
    if (sold) return { results: { error: "UnitSold", message: sold } };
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
      c.markSold(lines);
      await afterCloudSale(afterCloud(), {
        ...soldBy,
        lines,
        receiptLines: "receipt" in answer ? withCloudVatRates(lines, answer.receipt) : lines,
        total: amounts.total,
        paid: toCents(paidN),
        given: toCents(givenN),
        card: amounts.card,
        storeDebt: addToDebts,
        clientName: typedName,
        selectedClient: chosen,
        fiscal: "receipt" in answer ? cloudReceiptInfo(answer.receipt, summary, paidN, givenN) : undefined,
        booked: false,
      });
      approvalSaleId.current = null;
      return { results: { success: true } };
    } catch (e) {
      return { error: e instanceof Error ? e.message : String(e) };
    } finally {
      busyRef.current = false;
    }
  };

  return { busy, registerSale, saveSales, forgetApprovalSale: () => void (approvalSaleId.current = null) };
}
