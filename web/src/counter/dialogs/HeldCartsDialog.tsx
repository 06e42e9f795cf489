// The parked carts, to resume or delete.
import { Trash2 } from "lucide-react";
import type { HeldCart } from "../../checkout/heldCarts";
import { DialogCancelButton, DialogTitle, Modal } from "../../platform/ui";

export function HeldCartsDialog({
  open,
  onClose,
  carts,
  onResume,
  onDelete,
  currency = "",
  labels,
}: {
  open: boolean;
  onClose: () => void;
  carts: HeldCart[];
  onResume: (cart: HeldCart) => void;
  onDelete: (id: string) => void;
  currency?: string;
  /** `items` words a count of lines ("1 Item", "3 Items"). */
  labels: { title: string; empty: string; resume: string; items: (count: number) => string; close: string };
}) {
  return (
    <Modal open={open} onClose={onClose}>
      <div className="space-y-3 p-6">
        <DialogTitle as="h3" className="text-lg font-semibold">
          {labels.title}
        </DialogTitle>
        {carts.length === 0 ? (
          <p className="text-sm text-gray-500">{labels.empty}</p>
        ) : (
          <ul className="max-h-[50vh] divide-y overflow-y-auto">
            {carts.map((cart) => (
              <li key={cart.id} className="flex items-center justify-between gap-3 py-2">
                <div>
                  <div className="font-semibold">{cart.label}</div>
                  <div className="text-sm text-gray-500">
                    {`${cart.sales.length} ${labels.items(cart.sales.length)} · ${(Number(cart.total) || 0).toFixed(2)} ${currency}`}
                  </div>
                </div>
                <div className="flex gap-2">
                  <button type="button" onClick={() => onResume(cart)} className="tap rounded-lg bg-cyan-600 px-4 text-white">
                    {labels.resume}
                  </button>
                  <button type="button" aria-label="delete" onClick={() => onDelete(cart.id)} className="tap inline-flex items-center justify-center rounded-lg text-red-600 hover:bg-red-50">
                    <Trash2 size={18} aria-hidden />
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </div>
      <div className="flex justify-end bg-gray-50 px-6 py-3 dark:bg-gray-700">
        <DialogCancelButton label={labels.close} onClick={onClose} />
      </div>
    </Modal>
  );
}
