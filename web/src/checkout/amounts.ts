// The amounts the counter derives from the cart and the payment fields.
// Currency units with two decimals on screen; the rounding in cents.
import { cashRoundingOf, roundCurrency, toCents, type CartQuote } from "./draft";

export type DiscountMode = "amount" | "percent";

const num = (text: string) => {
  const n = Number(text);
  return text.trim() !== "" && Number.isFinite(n) ? n : 0;
};

export interface CounterAmounts {
  orderDiscount: number;
  total: number;
  card: number;
  /** Cents. */
  rounding: number;
  toPay: number;
  cash: number;
  paymentMethod: "CASH" | "CARD" | "SPLIT";
}

export function counterAmounts(input: {
  cartTotal: number;
  discountValue: string;
  discountMode: DiscountMode;
  registered: boolean;
  quote: CartQuote | null;
  cardAmount: string;
  fiveCentRounding: boolean;
}): CounterAmounts {
  const T = input.cartTotal;
  const v = num(input.discountValue);
  const orderDiscount =
    v <= 0 || T <= 0 ? 0 : roundCurrency(Math.min(Math.max(input.discountMode === "percent" ? (v * T) / 100 : v, 0), T));
  const total =
    input.registered && input.quote ? roundCurrency(input.quote.ttc / 100) : roundCurrency(Math.max(T - orderDiscount, 0));
  const card = Math.min(Math.max(num(input.cardAmount), 0), total);
  const rounding = cashRoundingOf(toCents(total), toCents(card), input.fiveCentRounding);
  const toPay = roundCurrency(total + rounding / 100);
  const cash = roundCurrency(Math.max(toPay - card, 0));
  const paymentMethod = card <= 0 ? "CASH" : card >= total ? "CARD" : "SPLIT";
  return { orderDiscount, total, card, rounding, toPay, cash, paymentMethod };
}

/** Change to hand back: given − cash when something was given and it covers the cash; else 0. */
export function changeOf(amountGiven: string, cash: number): number {
  const given = Number(amountGiven);
  if (amountGiven.trim() === "" || !Number.isFinite(given) || given === 0 || given < cash) return 0;
  return roundCurrency(given - cash);
}
