// A product return recorded in the cloud against one past sale of a product.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { DialogCancelButton, DialogConfirmButton, DialogTitle, ErrorBox, Modal, NumberField, Spinner, SuccessBox, useRowKeys } from "../platform/ui";
import { toCents } from "../platform/money";
import { getSoldItemsByProduct, leftToReturn, type ReturnAnswer, type ReturnRecord, type SoldItem } from "./cloud";
import { dateTimeText, money } from "./format";

export interface ReturnProduct {
  productID: string;
  name?: string | null;
  displayName?: string | null;
  barcode?: string | null;
}

const RETURN_TYPES = [
  ["CUSTOMER_RETURN", "CustomerReturn"],
  ["SUPPLIER_RETURN", "SupplierReturn"],
] as const;
const REASONS = [
  ["DAMAGED", "Damaged"],
  ["EXPIRED", "Expired"],
  ["WRONG_PRODUCT", "WrongProduct"],
  ["DEFECTIVE", "Defective"],
  ["OTHER", "Other"],
] as const;
const STOCK_ACTIONS = [
  ["RESTOCK", "Restock"],
  ["REMOVE_FROM_STOCK", "RemoveFromStock"],
  ["WRITE_OFF", "WriteOff"],
] as const;

const nameOf = (p: ReturnProduct) => p.name || p.displayName || "";

/** Products whose name or barcode holds the text; each once, at most 12, in catalogue order. */
export function matchProducts(products: ReturnProduct[], typed: string): ReturnProduct[] {
  const needle = typed.trim().toLowerCase();
  if (!needle) return [];
  const seen = new Set<string>();
  const out: ReturnProduct[] = [];
  for (const p of products) {
    if (out.length >= 12) break;
    if (seen.has(p.productID)) continue;
    if (nameOf(p).toLowerCase().includes(needle) || String(p.barcode ?? "").toLowerCase().includes(needle)) {
      seen.add(p.productID);
      out.push(p);
    }
  }
  return out;
}

export function ProductReturnDialog({
  open,
  onClose,
  products,
  onSubmit,
  translateError,
}: {
  open: boolean;
  onClose: () => void;
  products: ReturnProduct[];
  onSubmit: (record: ReturnRecord) => Promise<ReturnAnswer>;
  translateError?: (code: string) => string;
}) {
  const { t } = useTranslation();
  const [search, setSearch] = useState("");
  const [product, setProduct] = useState<ReturnProduct | undefined>();
  const [sales, setSales] = useState<SoldItem[]>([]);
  const [loadingSales, setLoadingSales] = useState(false);
  const [sale, setSale] = useState<SoldItem | undefined>();
  const [returnType, setReturnType] = useState<ReturnRecord["returnType"]>("CUSTOMER_RETURN");
  const [reason, setReason] = useState<ReturnRecord["reason"]>("DAMAGED");
  const [stockAction, setStockAction] = useState<ReturnRecord["stockAction"]>("RESTOCK");
  const [quantity, setQuantity] = useState("1");
  const [note, setNote] = useState("");
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const [busy, setBusy] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Numbers the sales queries: only the answer for the product picked last is shown.
  const salesQuery = useRef(0);

  useEffect(() => () => clearTimeout(timer.current), []);

  function reset() {
    clearTimeout(timer.current);
    salesQuery.current += 1;
    setLoadingSales(false);
    setSearch("");
    setProduct(undefined);
    setSales([]);
    setSale(undefined);
    setReturnType("CUSTOMER_RETURN");
    setReason("DAMAGED");
    setStockAction("RESTOCK");
    setQuantity("1");
    setNote("");
    setError("");
    setSuccess("");
    setBusy(false);
  }

  function close() {
    reset();
    onClose();
  }

  function pickSale(s: SoldItem) {
    setSale(s);
    const q = Math.floor(leftToReturn(s));
    setQuantity(Number.isFinite(q) && q > 0 ? String(q) : "1");
  }

  /** A scanned product with one sale left to return goes straight to that sale. */
  async function pickProduct(p: ReturnProduct, scanned = false) {
    const query = ++salesQuery.current;
    setProduct(p);
    setSale(undefined);
    setSales([]);
    setLoadingSales(true);
    const answer = await getSoldItemsByProduct(p.productID);
    if (query !== salesQuery.current) return;
    // A sale whose units were all returned already has nothing left to return.
    const left = answer.sales.filter((s) => Number(s.quantity) > 0 && leftToReturn(s) > 0);
    setSales(left);
    setLoadingSales(false);
    if (scanned && left.length === 1) pickSale(left[0]);
  }

  // Step 1: Down/Up mark a product, Enter takes it; with none marked, Enter
  // after a code (a scan) takes the product with that barcode. Step 2: the
  // same keys in the list of sales, which has the focus.
  const matches = useMemo(() => matchProducts(products, search), [products, search]);
  const productKeys = useRowKeys(matches, (p) => void pickProduct(p), () => {
    const code = search.trim();
    const scanned = code ? products.find((p) => p.barcode === code) : undefined;
    if (scanned) void pickProduct(scanned, true);
    return scanned !== undefined;
  });
  const saleKeys = useRowKeys(sales, pickSale);
  const focusOnMount = useCallback((el: HTMLElement | null) => el?.focus(), []);

  async function submit() {
    setError("");
    const q = Number(quantity);
    if (!product || !sale || !Number.isInteger(q) || q <= 0) {
      setError(t("MissingFields"));
      return;
    }
    if (q > leftToReturn(sale)) {
      setError(t("ReturnExceedsSale"));
      return;
    }
    setBusy(true);
    try {
      const answer = await onSubmit({
        productID: product.productID,
        saleID: sale.saleID,
        soldAt: sale.soldAt,
        returnType,
        reason,
        quantity: q,
        stockAction,
        note: note.trim(),
      });
      if (!answer.success) {
        const code = answer.error || "WentWrong";
        setError(translateError ? translateError(code) : t(code));
        return;
      }
      const cn = answer.creditNote;
      setSuccess(cn ? `${t("ReturnRecorded")} ${t("ReceiptCreditNote")} ${cn.number} · ${money(Number(cn.amount) || 0)}` : t("ReturnRecorded"));
      timer.current = setTimeout(close, cn ? 4000 : 1200);
    } finally {
      setBusy(false);
    }
  }

  const step = !product ? 1 : !sale ? 2 : 3;
  const select = <T extends string>(label: string, value: T, set: (v: T) => void, options: readonly (readonly [T, string])[]) => (
    // The label beside its choice: the form fits a 768 px window with room for its messages.
    <label className="flex items-center gap-3 text-sm">
      <span className="flex-1 font-semibold">{label}</span>
      <select value={value} onChange={(e) => set(e.target.value as T)} aria-label={label} className="tap w-56 rounded border px-2">
        {options.map(([v, key]) => (
          <option key={v} value={v}>
            {t(key)}
          </option>
        ))}
      </select>
    </label>
  );

  return (
    // One height in every step, within the window: a long list scrolls
    // inside, and the buttons stay in reach and in place.
    <Modal open={open} onClose={() => (busy ? undefined : close())} panelClassName="flex h-[min(44rem,calc(100vh-4rem))] flex-col">
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-6">
        <DialogTitle as="h3" className="text-lg font-semibold">
          {t("ProductReturn")}
        </DialogTitle>
        {step === 1 ? (
          <>
            <input
              autoFocus
              type="search"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={productKeys.onKeyDown}
              placeholder={t("SearchProduct")}
              aria-label={t("SearchProduct")}
              className="tap w-full rounded border px-3"
            />
            <ul className="min-h-0 divide-y overflow-y-auto">
              {matches.map((p, i) => (
                <li key={p.productID}>
                  <button type="button" {...productKeys.rowProps(i)} onClick={() => void pickProduct(p)} className={`tap w-full px-2 py-2 text-left hover:bg-cyan-50 ${i === productKeys.marked ? "bg-cyan-100" : ""}`}>
                    {nameOf(p)}
                    {p.barcode ? <span className="ml-2 text-xs text-gray-500">{p.barcode}</span> : null}
                  </button>
                </li>
              ))}
            </ul>
          </>
        ) : null}
        {step >= 2 && product ? (
          <div className="flex items-center justify-between">
            <span className="font-semibold">{nameOf(product)}</span>
            <button type="button" className="tap px-2 text-cyan-700 underline" onClick={() => { setProduct(undefined); setSale(undefined); }}>
              {t("ChangeSelection")}
            </button>
          </div>
        ) : null}
        {step === 2 ? (
          <>
            <div className="text-sm font-semibold">{t("SelectSale")}</div>
            {loadingSales ? <Spinner mode="dark" /> : sales.length === 0 ? <p className="text-sm text-gray-500">{t("NoSoldItems")}</p> : null}
            <ul ref={focusOnMount} tabIndex={-1} aria-label={t("SelectSale")} onKeyDown={saleKeys.onKeyDown} className="min-h-0 divide-y overflow-y-auto outline-none">
              {sales.map((s, i) => (
                <li key={s.saleID}>
                  <button type="button" {...saleKeys.rowProps(i)} onClick={() => pickSale(s)} className={`tap w-full px-2 py-2 text-left hover:bg-cyan-50 ${i === saleKeys.marked ? "bg-cyan-100" : ""}`}>
                    <div>{s.productName || nameOf(product!)}</div>
                    <div className="text-xs text-gray-500">
                      {[`${t("SoldOn")} ${dateTimeText(s.soldAt)}`, s.quantity !== undefined ? `× ${s.quantity}` : undefined, money(toCents(s.total))]
                        .filter(Boolean)
                        .join(" · ")}
                    </div>
                  </button>
                </li>
              ))}
            </ul>
          </>
        ) : null}
        {step === 3 && sale ? (
          <>
            <div className="flex items-center justify-between text-sm">
              <span>{`${t("SoldOn")} ${dateTimeText(sale.soldAt)} · × ${sale.quantity}`}</span>
              <button type="button" className="tap px-2 text-cyan-700 underline" onClick={() => setSale(undefined)}>
                {t("ChangeSelection")}
              </button>
            </div>
            {select(t("ReturnType"), returnType, setReturnType, RETURN_TYPES)}
            {select(t("Reason"), reason, setReason, REASONS)}
            {select(t("StockAction"), stockAction, setStockAction, STOCK_ACTIONS)}
            <NumberField value={quantity} onChange={setQuantity} placeholder={t("Quantity")} autoFocus />
            <label className="block text-sm">
              <span className="font-semibold">{t("Note")}</span>
              <textarea value={note} onChange={(e) => setNote(e.target.value)} aria-label={t("Note")} className="tap mt-1 w-full rounded border px-2" />
            </label>
          </>
        ) : null}
        {/* Room kept for the refusal or the success: showing one moves no button. */}
        {step === 3 ? (
          <div className="h-16 shrink-0 space-y-2 overflow-y-auto">
            {error ? <ErrorBox message={error} /> : null}
            {success ? <SuccessBox message={success} /> : null}
          </div>
        ) : null}
      </div>
      <div className="flex shrink-0 flex-col-reverse gap-2 bg-gray-50 px-6 py-3 sm:flex-row sm:justify-end dark:bg-gray-700">
        <DialogCancelButton label={t("Cancel")} onClick={close} disabled={busy} />
        {/* Held before the form too: Cancel stays where it was. */}
        <div className={`flex ${step === 3 ? "" : "invisible"}`} aria-hidden={step !== 3} inert={step !== 3}>
          <DialogConfirmButton label={t("Submit")} onClick={() => void submit()} loading={busy} disabled={success !== ""} />
        </div>
      </div>
    </Modal>
  );
}
