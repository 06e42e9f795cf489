// One cart line: quantity and discount inputs work out the line's amounts.
import { Trash2 } from "lucide-react";
import { useEffect, useState, type Ref } from "react";
import type { CartLine } from "../../sales/draft";

export interface RowAmounts {
  quantity: number;
  discount: number;
  discountPrice: number;
  total: number;
}

const round2 = (v: number) => Math.round(v * 100) / 100;

/** quantity × the row's unit price, less the discount percentage. */
export function rowAmounts(quantityText: string, discountText: string, unitPrice: number): RowAmounts {
  const q = Number(quantityText);
  const d = Number(discountText);
  const quantity = Number.isFinite(q) ? q : 0;
  const discount = Number.isFinite(d) ? d : 0;
  const amount = quantity * unitPrice;
  const discountAmount = (amount * discount) / 100;
  return { quantity, discount, discountPrice: round2(discountAmount), total: round2(amount - discountAmount) };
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
  const [quantity, setQuantity] = useState(String(line.quantity || 1));
  const [discount, setDiscount] = useState(String(line.discount || 0));
  // The price as it was when the row appeared.
  const [unitPrice] = useState(() => Number(line.itemPrice) || 0);
  const amounts = rowAmounts(quantity, discount, unitPrice);
  const { lineId } = line;

  useEffect(() => {
    onChange(lineId, rowAmounts(quantity, discount, unitPrice));
  }, [quantity, discount, unitPrice, lineId, onChange]);

  const info = itemInfo(line.productItem);
  return (
    <tr data-line={line.lineId} className="border-b border-gray-200 text-sm">
      <td className="px-2 py-1 font-mono">{line.barcode === "no-barcode" ? "-" : line.barcode}</td>
      <td className="px-2 py-1">
        <div>{line.productName}</div>
        {info.serialNumber || info.color ? (
          <div className="text-xs text-gray-500">{[info.serialNumber, info.color].filter(Boolean).join(" · ")}</div>
        ) : null}
      </td>
      <td className="px-2 py-1 text-right">{unitPrice.toFixed(2)}</td>
      <td className="px-2 py-1">
        <input
          ref={quantityRef}
          type="number"
          min={1}
          aria-label="quantity"
          value={quantity}
          onChange={(e) => setQuantity(e.target.value)}
          className="tap w-20 rounded border border-gray-300 px-2 text-right"
        />
      </td>
      <td className="px-2 py-1">
        <input
          ref={discountRef}
          type="number"
          min={0}
          aria-label="discount"
          value={discount}
          onChange={(e) => setDiscount(e.target.value)}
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
