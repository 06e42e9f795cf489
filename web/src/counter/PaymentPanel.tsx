// The counter's payment column: amounts given and paid, the card part, the
// customer, the order discount, the total and change, and the register key.
import type { RefObject } from "react";
import { useTranslation } from "react-i18next";
import { Spinner } from "../platform/ui";
import { centsText, type Cents } from "../platform/money";
import { AMOUNT_RULE, PERCENT_RULE } from "../checkout/cartInput";
import { BoundedInput } from "./BoundedInput";
import { ChangeFigure } from "./LastSaleChange";
import type { Cart } from "./useCart";

// One payment field per row: its label, then a 44 px input.
const PAY_ROW = "flex items-center gap-2 text-sm";
const PAY_INPUT = "tap w-36 rounded border px-2 text-right text-base tabular-nums";
// Lines that come and go keep their room (one line, or two for a text that
// may wrap): Register, below them, stays where the cashier aims.
const LINE = "h-5 text-sm leading-5";
const LINES_2 = "h-8 text-xs leading-4";

/**
 * Puts the focus in a payment field with its text selected: at once, and,
 * while a dialog fades out (a refusal from the keyboard's confirmation),
 * again a frame after the counter took the focus back to its search box.
 */
export function focusPaymentField(field: RefObject<HTMLInputElement | null>) {
  const focus = () => {
    field.current?.focus();
    field.current?.select();
  };
  focus();
  let frames = 0;
  const tick = () => {
    frames += 1;
    if (!document.querySelector("[role=dialog]")) requestAnimationFrame(focus);
    else if (frames < 120) requestAnimationFrame(tick);
  };
  if (document.querySelector("[role=dialog]")) requestAnimationFrame(tick);
}

export interface PaymentPanelProps {
  cart: Cart;
  online: boolean;
  queued: number;
  paidField: RefObject<HTMLInputElement | null>;
  amountGivenField: RefObject<HTMLInputElement | null>;
  onAddCustomer: () => void;
  currency: string;
  busy: boolean;
  onRegister: () => void;
}

export function PaymentPanel(props: PaymentPanelProps) {
  const { cart, online, queued, paidField, amountGivenField, onAddCustomer, currency, busy, onRegister } = props;
  const {
    amountGiven, setAmountGiven, paid, setPaid, cardAmount, setCardAmount, amounts, customer, setCustomer,
    discountValue, setDiscountValue, discountMode, setDiscountMode, cartTotal, lastChange, change, clearCart: onClear,
  } = cart;
  const cartSize = cart.cart.length;
  const { t } = useTranslation();
  const money = (v: Cents) => `${centsText(v)} ${currency}`.trim();
  return (
    // Rows 4 px apart: the counter fits a 1024x768 window whole, Register above the refusal's corner.
    <aside className="flex w-80 shrink-0 flex-col gap-1 rounded-lg bg-white p-3 shadow xl:w-96 dark:bg-gray-800">
      <div className="flex items-center justify-between text-sm">
        <span data-testid="online-state" className={online ? "text-green-700" : "text-red-700"}>
          {online ? t("Online") : t("Offline")}
        </span>
        {queued > 0 ? (
          <span data-testid="pending-sync" title={t("PendingSyncHint")} className="text-amber-700">
            {t("PendingSync", { count: queued })}
          </span>
        ) : null}
      </div>
      <label className={PAY_ROW}>
        <span className="flex-1">{t("AmountGiven")}</span>
        <BoundedInput ref={amountGivenField} rule={AMOUNT_RULE} data-field="amount-given" value={amountGiven} onChange={setAmountGiven} className={PAY_INPUT} />
      </label>
      <label className={PAY_ROW}>
        <span className="flex-1">{t("Paid")}</span>
        <BoundedInput ref={paidField} rule={AMOUNT_RULE} data-field="paid" value={paid} onChange={setPaid} className={PAY_INPUT} />
      </label>
      <label className={PAY_ROW}>
        <span className="flex-1">{t("CardAmount")}</span>
        <BoundedInput rule={AMOUNT_RULE} data-field="card" value={cardAmount} onChange={setCardAmount} className={PAY_INPUT} />
      </label>
      <div className={LINES_2}>
        {amounts.card > 0 ? (
          <p data-testid="payment-method">
            {t("PaymentMethod")}
            {": "}
            {amounts.paymentMethod === "SPLIT"
              ? `${t("Cash")} ${centsText(amounts.cash)} + ${t("Card")} ${centsText(amounts.card)}`
              : amounts.paymentMethod === "CARD"
                ? t("Card")
                : t("Cash")}
          </p>
        ) : null}
      </div>
      <div className="text-sm">
        {customer ? (
          <span data-testid="customer" className="flex items-center justify-between gap-2">
            <span className="truncate">{customer.ownerName}</span>
            <button type="button" aria-label="remove customer" onClick={() => setCustomer(null)} className="tap rounded hover:bg-gray-100 dark:hover:bg-gray-700">
              ✕
            </button>
          </span>
        ) : (
          <button type="button" data-action="add-customer" onClick={onAddCustomer} className="tap w-full rounded border border-dashed border-cyan-600 px-3 text-left text-cyan-700">
            {"+ "}
            {t("AddCustomer")}
          </button>
        )}
      </div>
      <div className="flex items-center gap-1 text-sm">
        <label className="flex flex-1 items-center gap-2">
          <span className="flex-1">{t("OrderDiscount")}</span>
          <BoundedInput rule={discountMode === "percent" ? PERCENT_RULE : AMOUNT_RULE} data-field="order-discount" value={discountValue} onChange={setDiscountValue} className="tap w-20 rounded border px-2 text-right" />
        </label>
        <button type="button" aria-pressed={discountMode === "amount"} onClick={() => setDiscountMode("amount")} className={`tap rounded px-2 ${discountMode === "amount" ? "bg-cyan-600 text-white" : "bg-gray-100"}`}>
          {currency || "#"}
        </button>
        <button type="button" aria-pressed={discountMode === "percent"} onClick={() => setDiscountMode("percent")} className={`tap rounded px-2 ${discountMode === "percent" ? "bg-cyan-600 text-white" : "bg-gray-100"}`}>
          %
        </button>
      </div>
      <div className="text-center">
        <p className={`${LINE} text-gray-500 line-through`}>{amounts.orderDiscount > 0 ? money(cartTotal) : null}</p>
        <p data-testid="total" className="text-3xl font-bold tabular-nums text-gray-900 dark:text-white">
          {money(amounts.total)}
        </p>
        <p className={`${LINE} text-gray-600`}>{amounts.orderDiscount > 0 ? `− ${money(amounts.orderDiscount)}` : null}</p>
        <p className="text-xs uppercase text-gray-500">{t("Total")}</p>
        <div className={LINES_2}>
          {amounts.rounding !== 0 ? (
            <p data-testid="rounding">
              {`${t("ReceiptRounding")} ${amounts.rounding > 0 ? "+" : "−"}${centsText(Math.abs(amounts.rounding))} · ${t("ReceiptToPay")} ${money(amounts.toPay)}`}
            </p>
          ) : null}
        </div>
      </div>
      {cartSize === 0 && lastChange !== null ? (
        <ChangeFigure label={t("Change")} amount={money(lastChange)} emphasised={lastChange > 0} />
      ) : (
        <ChangeFigure label={t("Change")} amount={money(change)} emphasised={change > 0} />
      )}
      <div className="flex gap-2">
        <button
          type="button"
          data-action="register"
          disabled={busy}
          // The focus stays where the scanner types: a press that moved it
          // made the page draw the change before the click reached us.
          onMouseDown={(e) => e.preventDefault()}
          onClick={onRegister}
          className="tap flex flex-1 items-center justify-center gap-2 rounded-lg bg-cyan-600 px-4 font-semibold whitespace-nowrap text-white disabled:opacity-60"
        >
          {busy ? <Spinner /> : null}
          {t("Register")}
        </button>
        {/* Laid out with an empty cart too: Register keeps its width. */}
        <button
          type="button"
          data-action="clear-cart"
          onClick={onClear}
          aria-hidden={cartSize === 0}
          inert={cartSize === 0}
          className={`tap rounded-lg bg-gray-100 px-3 text-sm whitespace-nowrap dark:bg-gray-700 ${cartSize === 0 ? "invisible" : ""}`}
        >
          {t("ClearCart")}
        </button>
      </div>
      <ul className="flex flex-wrap gap-x-3 gap-y-1 text-xs text-gray-500">
        <li>F1 {t("Paid")}</li>
        <li>F2 {t("Quantity")}</li>
        <li>F3 {t("Discount")}</li>
        <li>F5 {t("Confirm")}</li>
        <li>Esc {t("Remove")}</li>
      </ul>
    </aside>
  );
}
