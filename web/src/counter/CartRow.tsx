// One cart line: quantity and discount inputs work out the line's amounts.
import { Trash2 } from "lucide-react";
import { useEffect, useState, type Ref } from "react";
import { MAX_QUANTITY, PERCENT_RULE, QUANTITY_RULE, numberOfText, quantityProblem } from "../checkout/cartInput";
import type { CartLine } from "../checkout/draft";
import { cents, toCents, toUnits } from "../platform/money";
import { BoundedInput } from "./BoundedInput";

export interface RowAmounts {
  quantity: number;
  discount: number;
  discountPrice: number;
  total: number;
}

/** quantity × the row's unit price, less the discount percentage. */
export function rowAmounts(quantityText: string, discountText: string, unitPrice: number): RowAmounts {
  const q = Number(quantityText);
  const d = Number(discountText);
  const quantity = Number.isFinite(q) ? q : 0;
  const discount = Number.isFinite(d) ? d : 0;
  const amount = quantity * unitPrice;
  const percentOff = (amount * discount) / 100;
  // Whole cents by the one rounding rule; the line total is the rest in cents,
  // as the journal's quote has it, so the two parts add up to the amount. The
  // line keeps currency units.
  const discountCents = toCents(percentOff);
  return { quantity, discount, discountPrice: toUnits(discountCents), total: toUnits(cents(toCents(amount) - discountCents)) };
}

// A line brought back with a quantity or discount the row would refuse starts from 1 and 0.
function startingQuantity(line: CartLine): number {
  const q = Number(line.quantity);
  return Number.isFinite(q) && q <= MAX_QUANTITY && !quantityProblem(q, line.unit) ? q : 1;
}

function startingDiscount(line: CartLine): number {
  const d = Number(line.discount);
  return Number.isFinite(d) && d >= 0 && d <= 100 ? d : 0;
}

function itemInfo(productItem: string): { serialNumber?: string; color?: string } {
  if (!productItem) return {};
  try {
    return JSON.parse(productItem) as { serialNumber?: string; color?: string };
  } catch {
    return {};
  }
}

export function CartRow({
  line,
  onChange,
  onRemove,
  quantityRef,
  discountRef,
}: {
  line: CartLine;
  onChange: (lineId: string, amounts: RowAmounts) => void;
  onRemove: (lineId: string) => void;
  quantityRef?: Ref<HTMLInputElement>;
  discountRef?: Ref<HTMLInputElement>;
}) {
  // The texts shown and the values the line takes (the field keeps a refused text to itself).
  const [quantityText, setQuantityText] = useState(() => String(startingQuantity(line)));
  const [discountText, setDiscountText] = useState(() => String(startingDiscount(line)));
  const [quantity, setQuantity] = useState(() => startingQuantity(line));
  const [discount, setDiscount] = useState(() => startingDiscount(line));
  // The price as it was when the row appeared.
  const [unitPrice] = useState(() => Number(line.itemPrice) || 0);
  const amounts = rowAmounts(String(quantity), String(discount), unitPrice);
  const { lineId } = line;

  useEffect(() => {
    onChange(lineId, rowAmounts(String(quantity), String(discount), unitPrice));
  }, [quantity, discount, unitPrice, lineId, onChange]);

  const typeQuantity = (text: string) => {
    setQuantityText(text);
    setQuantity(numberOfText(text));
  };
  const typeDiscount = (text: string) => {
    setDiscountText(text);
    setDiscount(numberOfText(text));
  };

  const info = itemInfo(line.productItem);
  return (
    <tr data-line={line.lineId} className="border-b border-gray-200 text-sm">
      <td className="px-2 py-1 font-mono text-xs break-all">{line.barcode === "no-barcode" ? "-" : line.barcode}</td>
      <td className="px-2 py-1 wrap-anywhere">
        <div>{line.productName}</div>
        {info.serialNumber || info.color ? (
          <div data-testid="unit-line" className="text-xs text-gray-500">{[info.serialNumber, info.color].filter(Boolean).join(" · ")}</div>
        ) : null}
      </td>
      <td className="px-2 py-1 text-right">{unitPrice.toFixed(2)}</td>
      <td className="px-2 py-1">
        <BoundedInput
          ref={quantityRef}
          rule={QUANTITY_RULE}
          check={(text) => quantityProblem(numberOfText(text), line.unit)}
          allowEmpty={false}
          aria-label="quantity"
          value={quantityText}
          onChange={typeQuantity}
          onBlur={() => setQuantityText(String(quantity))}
          className="tap w-20 rounded border border-gray-300 px-2 text-right"
        />
      </td>
      <td className="px-2 py-1">
        <BoundedInput
          ref={discountRef}
          rule={PERCENT_RULE}
          aria-label="discount"
          value={discountText}
          onChange={typeDiscount}
          onBlur={() => setDiscountText(String(discount))}
          className="tap w-20 rounded border border-gray-300 px-2 text-right"
        />
      </td>
      <td className="px-2 py-1 text-right" data-testid="line-total">
        {amounts.total.toFixed(2)}
      </td>
      <td className="px-2 py-1">
        <button type="button" aria-label="remove line" onClick={() => onRemove(line.lineId)} className="tap inline-flex items-center justify-center rounded text-red-600 hover:bg-red-50">
          <Trash2 size={16} aria-hidden />
        </button>
      </td>
    </tr>
  );
}
