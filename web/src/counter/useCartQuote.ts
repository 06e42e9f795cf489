// The journal's quote of the cart on a registered till: the totals it will
// sign, asked again whenever the cart or its discount changes.
import { useEffect, useRef, useState } from "react";
import type { TaxProfile } from "../fiscal/cloud";
import { buildDraftLines, buildOrderDiscount, quoteCart, type CartLine, type CartQuote } from "../checkout/draft";
import type { DiscountMode } from "../checkout/amounts";
import { quoteKey, type ShownQuote } from "../checkout/fiscalRoad";

export function useCartQuote(registered: boolean, cart: CartLine[], cartTotal: number, profile: TaxProfile | null, discountMode: DiscountMode, discountValue: string) {
  const [quote, setQuote] = useState<CartQuote | null>(null);
  const shownQuote = useRef<ShownQuote | null>(null);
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
  return { quote, shownQuote };
}
