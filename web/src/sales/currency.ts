// The currency the counter shows beside its amounts.
import { useAppSelector } from "../app/store";

/** The till's currency while the store names none: the euro, the currency its fiscal receipts print. */
export const TILL_CURRENCY = "EUR";

export const useCurrency = (): string => useAppSelector((s) => s.stockCurrency.currency) || TILL_CURRENCY;
