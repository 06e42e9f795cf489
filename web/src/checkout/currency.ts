// The currency the counter shows beside its amounts.
import { useAppSelector } from "../platform/store";

/** The till's currency while the store names none: the euro, the currency its fiscal receipts print. */
export const TILL_CURRENCY = "EUR";

/** The store's own currency text, as printed receipts carry it (none: no currency after the total). */
export const useStoreCurrency = (): string => useAppSelector((s) => s.stockCurrency.currency);

export const useCurrency = (): string => useStoreCurrency() || TILL_CURRENCY;
