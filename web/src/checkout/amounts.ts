// The amounts the counter derives from the cart and the payment fields, in
// integer cents; the fields show them with two decimals.
import { cents, scaledInteger, toCents, type Cents } from "../platform/money";
import { cashRoundingOf, type CartQuote } from "./draft";
import { percentOf } from "./money";

export type DiscountMode = "amount" | "percent";

const num = (text: string) => {
  const n = Number(text);
  return text.trim() !== "" && Number.isFinite(n) ? n : 0;
};

export interface CounterAmounts {
  orderDiscount: Cents;
  total: Cents;
  card: Cents;
  rounding: Cents;
  toPay: Cents;
  cash: Cents;
  paymentMethod: "CASH" | "CARD" | "SPLIT";
}

export function counterAmounts(input: {
  cartTotal: Cents;
  discountValue: string;
  discountMode: DiscountMode;
  registered: boolean;
  quote: CartQuote | null;
  cardAmount: string;
  fiveCentRounding: boolean;
}): CounterAmounts {
  const T = input.cartTotal;
  const v = num(input.discountValue);
  const off = v <= 0 || T <= 0 ? 0 : input.discountMode === "percent" ? percentOf(T, scaledInteger(v, 2)) : toCents(v);
  const orderDiscount = cents(Math.min(Math.max(off, 0), Math.max(T, 0)));
  const total = input.registered && input.quote ? cents(input.quote.ttc) : cents(Math.max(T - orderDiscount, 0));
  const card = cents(Math.min(Math.max(toCents(num(input.cardAmount)), 0), total));
  const rounding = cashRoundingOf(total, card, input.fiveCentRounding);
  const toPay = cents(total + rounding);
  const cash = cents(Math.max(toPay - card, 0));
  const paymentMethod = card <= 0 ? "CASH" : card >= total ? "CARD" : "SPLIT";
  return { orderDiscount, total, card, rounding, toPay, cash, paymentMethod };
}

/** Change to hand back: given − cash when something was given and it covers the cash; else 0. */
export function changeOf(amountGiven: string, cash: Cents): Cents {
  const given = Number(amountGiven);
  if (amountGiven.trim() === "" || !Number.isFinite(given) || given === 0 || toCents(given) < cash) return cents(0);
  return cents(toCents(given) - cash);
}

/**
 * The cash part of the sale as booked for the amount paid: of the amount to
 * pay, or of the unrounded total when the rounding does not apply (paid
 * below the amount to pay, or exactly the unrounded total).
 */
export function cashDue(a: CounterAmounts, paid: Cents): Cents {
  const due = paid >= a.toPay && paid !== a.total ? a.toPay : a.total;
  return cents(Math.max(due - a.card, 0));
}
