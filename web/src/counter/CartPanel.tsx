// The counter's left column: the notices, the search row with its buttons,
// and the cart's table.
import type { RefObject } from "react";
import { useTranslation } from "react-i18next";
import type { CatalogueItem } from "../platform/store";
import type { UnprintedReceipt } from "../checkout/afterSale";
import { ProductSearch } from "./dialogs";
import { CartRow } from "./CartRow";
import { UnprintedNotices } from "./UnprintedNotices";
import type { Cart } from "./useCart";
import type { SearchHandle } from "./useCounterKeys";
import type { CounterDialog } from "./types";

// A long label breaks inside its button, never out of its cell.
const BUTTON = "tap rounded bg-white px-2 text-sm leading-tight shadow dark:bg-gray-800";

export interface CartPanelProps {
  cart: Cart;
  catalogue: CatalogueItem[];
  catalogueLoading?: boolean;
  currency: string;
  search: RefObject<SearchHandle | null>;
  lastQuantity: RefObject<HTMLInputElement | null>;
  lastDiscount: RefObject<HTMLInputElement | null>;
  adminId: string | undefined;
  /** The fiscal link's notice, if any; pressing it opens the till's settings. */
  linkNotice: string;
  businessIdMissing: boolean;
  /** A registered till: its receipts are in the journal's history. */
  journaled: boolean;
  isManager: boolean;
  setDialog: (d: CounterDialog) => void;
  /** An entry chosen from the search list. */
  onChoose: (entry: CatalogueItem) => void;
  onPrintOwed: (owed: UnprintedReceipt) => Promise<unknown>;
}

export function CartPanel(props: CartPanelProps) {
  const { cart: c, catalogue, currency, search, lastQuantity, lastDiscount, adminId, linkNotice, businessIdMissing, journaled, isManager, setDialog } = props;
  const { t } = useTranslation();
  const { cart } = c;
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-3">
      <UnprintedNotices adminId={adminId} onPrint={props.onPrintOwed} />
      {linkNotice ? (
        <button type="button" data-notice="atk" onClick={() => setDialog("till")} className="tap rounded border border-amber-400 bg-amber-50 p-2 text-left text-sm text-amber-900">
          {linkNotice}
        </button>
      ) : null}
      {businessIdMissing ? (
        <p data-notice="business-id" className="rounded border border-amber-400 bg-amber-50 p-2 text-sm text-amber-900">
          {t("BusinessIdMissing")}
        </p>
      ) : null}
      {/* The box on a line of its own and the buttons in cells of one width:
          a count that grows moves nothing, and the one button that may come
          during a session (Receipts, once the till is registered) comes last. */}
      <ProductSearch handle={search} items={catalogue} loading={props.catalogueLoading} placeholder={t("TypreBarcodeName")} currency={currency} onSelect={props.onChoose} />
      <div data-slot="search-row" className="grid grid-cols-5 gap-2">
        <button type="button" data-action="custom-item" onClick={() => setDialog("custom")} className={BUTTON}>
          {"+ "}
          {t("CustomItem")}
        </button>
        <button type="button" data-action="hold" disabled={cart.length === 0} onClick={c.hold} className={`${BUTTON} disabled:opacity-50`}>
          {t("HoldSale")}
        </button>
        <button type="button" data-action="held" onClick={() => setDialog("held")} className={BUTTON}>
          {t("HeldSales")}
          {c.heldCarts.length > 0 ? ` (${c.heldCarts.length})` : ""}
        </button>
        {isManager ? (
          <button type="button" data-action="return" onClick={() => setDialog("return")} className={BUTTON}>
            {t("ProductReturn")}
          </button>
        ) : null}
        {journaled ? (
          <button type="button" data-action="history" onClick={() => setDialog("history")} className={BUTTON}>
            {t("ReceiptHistory")}
          </button>
        ) : null}
      </div>
      {/* Columns of fixed widths, the name's taking the rest: what a line
          holds never moves the fields of the lines above it. */}
      <table className="w-full table-fixed bg-white text-left dark:bg-gray-800">
        <colgroup>
          <col className="w-28" />
          <col />
          <col className="w-20" />
          <col className="w-24" />
          <col className="w-24" />
          <col className="w-20" />
          <col className="w-16" />
        </colgroup>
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
                onChange={c.changeLine}
                onRemove={c.removeLine}
                quantityRef={i === cart.length - 1 ? lastQuantity : undefined}
                discountRef={i === cart.length - 1 ? lastDiscount : undefined}
              />
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}
