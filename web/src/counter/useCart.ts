// The counter's cart: its lines, the payment fields and the amounts derived
// from them, the held carts, and what the cashier does to them.
import { useCallback, useMemo, useRef, useState, type RefObject } from "react";
import type { CatalogueItem } from "../platform/store";
import type { TaxProfile } from "../fiscal/cloud";
import type { Client } from "../checkout/clients";
import type { CartLine } from "../checkout/draft";
import { cents, centsText, toCents, toUnits } from "../platform/money";
import { markUnitsSold } from "../catalogue/soldUnits";
import { dropHeldCart, holdCart, listHeldCarts, resumedCart, type HeldCart } from "../checkout/heldCarts";
import { changeOf, counterAmounts, type DiscountMode } from "../checkout/amounts";
import type { PaymentSummary } from "../checkout/types";
import type { RowAmounts } from "./CartRow";
import { useLastSaleChange } from "./LastSaleChange";
import { useCartQuote } from "./useCartQuote";
import { backToCounter, type SearchHandle } from "./useCounterKeys";
import { unitOf } from "./cartUnits";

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

export type Cart = ReturnType<typeof useCart>;

/** `search` gets the focus back (emptied) when the cart is cleared. */
export function useCart(registered: boolean, profile: TaxProfile | null, search: RefObject<SearchHandle | null>) {
  const [cart, setCartState] = useState<CartLine[]>([]);
  // The cart as last changed, ahead of its drawing: scans handled before it
  // is drawn again see the units taken by the ones before them.
  const cartNow = useRef(cart);
  const setCart = useCallback((next: CartLine[] | ((c: CartLine[]) => CartLine[])) => {
    cartNow.current = typeof next === "function" ? next(cartNow.current) : next;
    setCartState(cartNow.current);
  }, []);
  const unitsInCart = useCallback(() => new Set(cartNow.current.map(unitOf).filter((id): id is string => id !== undefined)), []);
  const [lastChange, setLastChange] = useLastSaleChange(cart.length);
  const [amountGiven, setAmountGivenState] = useState("0");
  const [paid, setPaidState] = useState("");
  const [cardAmount, setCardAmountState] = useState("0");
  const [discountValue, setDiscountValueState] = useState("");
  const [discountMode, setDiscountModeState] = useState<DiscountMode>("amount");
  // Counts the cashier's changes to the sale: a line added, changed or
  // removed, a payment field, the order discount. A refusal of the sale
  // speaks of it as it was, and holds only until the next one.
  const [editNo, setEditNo] = useState(0);
  const edited = useCallback(() => setEditNo((n) => n + 1), []);
  const cashierSets = <V,>(value: V, set: (v: V) => void) => (next: V) => {
    if (next !== value) edited();
    set(next);
  };
  const [customer, setCustomer] = useState<Client | null>(null);
  const [heldCarts, setHeldCarts] = useState<HeldCart[]>(() => listHeldCarts());
  // Counts the carts: one goes when emptied (sold, cleared, held, its last
  // line removed) or replaced by a held one. `cartNoNow` is ahead of the
  // drawing, as `cartNow` is.
  const [cartNo, setCartNo] = useState(0);
  const cartNoNow = useRef(0);
  const nextCart = useCallback(() => setCartNo((cartNoNow.current += 1)), []);
  // The cloud's id of the cart's sale, with the key of what it was sent for.
  const cloudSale = useRef<{ key: string; id: string } | null>(null);
  // Sales answered, counted at the answer; the drawn cart knows of those
  // before it. A press handled before the emptied cart is drawn still holds
  // the sold cart, and finds it sold.
  const salesAnswered = useRef(0);
  const [salesBefore, setSalesBefore] = useState(0);
  const isSold = () => salesBefore !== salesAnswered.current;
  /** The sale of `lines` was answered: their units count as sold from now on. */
  const markSold = useCallback((lines: CartLine[]) => {
    salesAnswered.current += 1;
    void markUnitsSold(lines.map(unitOf).filter((id): id is string => id !== undefined));
  }, []);

  // The lines keep currency units (held carts and the queue store them so); the sums are cents.
  const cartTotal = useMemo(() => cents(cart.reduce((sum, l) => sum + toCents(l.total), 0)), [cart]);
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
  const summary: PaymentSummary = { paymentMethod: amounts.paymentMethod, cashAmount: toUnits(amounts.cash), cardAmount: toUnits(amounts.card) };

  // Paid follows the amount to pay whenever what it is made of changes; the cashier may then type another.
  const paidKey = JSON.stringify([amounts.toPay, cartTotal, discountValue, discountMode, quote?.ttc ?? null, cardAmount, profile?.cashRounding ?? null]);
  const [paidFor, setPaidFor] = useState("");
  if (paidFor !== paidKey) {
    setPaidFor(paidKey);
    setPaidState(centsText(amounts.toPay));
  }

  /** A change of the lines by the cashier; none when `change` leaves them as they were. */
  const editLines = useCallback((change: (c: CartLine[]) => CartLine[]) => {
    const before = cartNow.current;
    setCart(change);
    if (cartNow.current !== before) edited();
  }, [setCart, edited]);

  const addEntry = useCallback((entry: CatalogueItem) => editLines((c) => [...c, cartLineOf(entry)]), [editLines]);

  const changeLine = useCallback((lineId: string, a: RowAmounts) => {
    editLines((c) => {
      const i = c.findIndex((l) => l.lineId === lineId);
      if (i < 0) return c;
      const l = c[i];
      if (l.quantity === a.quantity && l.discount === a.discount && l.discountPrice === a.discountPrice && l.total === a.total) return c;
      const next = c.slice();
      next[i] = { ...l, ...a };
      return next;
    });
  }, [editLines]);

  const removing = useCallback((remove: (c: CartLine[]) => CartLine[]) => {
    const had = cartNow.current.length;
    editLines(remove);
    if (had > 0 && cartNow.current.length === 0) nextCart();
  }, [editLines, nextCart]);
  const removeLine = useCallback((lineId: string) => removing((c) => c.filter((l) => l.lineId !== lineId)), [removing]);
  const removeLast = useCallback(() => removing((c) => c.slice(0, -1)), [removing]);

  const clearCart = useCallback(() => {
    // A new cart is a new sale for the cloud.
    cloudSale.current = null;
    setSalesBefore(salesAnswered.current);
    nextCart();
    setCart([]);
    setPaidState("");
    setDiscountValueState("");
    setCardAmountState("0");
    setAmountGivenState("0");
    setCustomer(null);
    backToCounter(search, true);
  }, [search, setCart, nextCart]);

  /** Puts the cart aside with its discount and customer, and starts an empty one. */
  const hold = () => {
    holdCart("", cart, { orderDiscount: { value: discountValue, mode: discountMode }, customer });
    setHeldCarts(listHeldCarts());
    clearCart();
  };

  /** A line the catalogue lacks, typed by the cashier. */
  const addCustom = (name: string, price: number, quantity: number, vatRateBp: number) =>
    editLines((c) => [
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

  /**
   * A held cart back on the counter, in place of the present one, but for
   * its lines whose unit was sold since (`soldOf` picks them): those are
   * answered, not put back.
   */
  const resume = (held: HeldCart, soldOf: (lines: CartLine[]) => CartLine[]): CartLine[] => {
    const resumed = resumedCart(held);
    const sold = soldOf(resumed.lines);
    nextCart();
    setCart(resumed.lines.filter((l) => !sold.includes(l)));
    setDiscountValueState(resumed.orderDiscount.value);
    setDiscountModeState(resumed.orderDiscount.mode);
    setCustomer(resumed.customer);
    dropHeld(held.id);
    return sold;
  };

  const dropHeld = (id: string) => {
    dropHeldCart(id);
    setHeldCarts(listHeldCarts());
  };

  return {
    cart, cartNo, cartNoNow: () => cartNoNow.current, cartTotal, amounts, change, summary, shownQuote, lastChange, setLastChange,
    amountGiven, paid, cardAmount, discountValue, discountMode, customer, setCustomer, editNo,
    setAmountGiven: cashierSets(amountGiven, setAmountGivenState),
    setPaid: cashierSets(paid, setPaidState),
    setCardAmount: cashierSets(cardAmount, setCardAmountState),
    setDiscountValue: cashierSets(discountValue, setDiscountValueState),
    setDiscountMode: cashierSets(discountMode, setDiscountModeState),
    heldCarts, cloudSale, isSold, markSold,
    unitsInCart, addEntry, addCustom, changeLine, removeLine, removeLast, clearCart, hold, resume, dropHeld,
  };
}
