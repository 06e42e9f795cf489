// A line that is not in the catalogue: name, price, quantity and VAT rate.
import { useState } from "react";
import { vatRateLabel } from "../../printing/fiscalInfo";
import { DialogCancelButton, DialogConfirmButton, DialogTitle, ErrorBox, Modal, TextField } from "../../platform/ui";
import { QUANTITY_RULE, UNIT_PRICE_RULE, takenNumber } from "../../checkout/cartInput";

export interface VatRateChoice {
  id: string;
  bp: number;
  label: string;
}

export interface CustomItemLabels {
  title: string;
  name: string;
  price: string;
  quantity: string;
  vatRate: string;
  vatNotConfigured: string;
  add: string;
  cancel: string;
  invalid: string;
}

export function CustomItemDialog({
  open,
  onClose,
  onAdd,
  rates,
  defaultRate,
  labels,
}: {
  open: boolean;
  onClose: () => void;
  onAdd: (name: string, price: number, quantity: number, vatRateBp: number) => void;
  rates: VatRateChoice[];
  defaultRate?: number | null;
  labels: CustomItemLabels;
}) {
  const [name, setName] = useState("");
  const [price, setPrice] = useState("");
  const [quantity, setQuantity] = useState("1");
  const [picked, setPicked] = useState<number | undefined>();
  const [invalid, setInvalid] = useState(false);
  const rate = picked ?? defaultRate ?? undefined;

  function reset() {
    setName("");
    setPrice("");
    setQuantity("1");
    setPicked(undefined);
    setInvalid(false);
  }

  function edit<T>(set: (v: T) => void) {
    return (v: T) => {
      set(v);
      setInvalid(false);
    };
  }

  function add() {
    // A comma is a decimal point; the price and quantity stay within what the journal takes.
    const p = takenNumber(price, UNIT_PRICE_RULE);
    const q = takenNumber(quantity, QUANTITY_RULE);
    const ok = name.trim() !== "" && p !== undefined && p > 0 && q !== undefined && q > 0 && rate !== undefined;
    if (!ok) {
      setInvalid(true);
      return;
    }
    onAdd(name.trim(), p, q, rate);
    reset();
    onClose();
  }

  function cancel() {
    reset();
    onClose();
  }

  return (
    <Modal open={open} onClose={cancel} onEnter={add}>
      <div className="space-y-3 p-6">
        <DialogTitle as="h3" className="text-lg font-semibold">
          {labels.title}
        </DialogTitle>
        <TextField autoFocus value={name} onChange={edit(setName)} placeholder={labels.name} />
        <TextField value={price} onChange={edit(setPrice)} placeholder={labels.price} />
        <TextField value={quantity} onChange={edit(setQuantity)} placeholder={labels.quantity} />
        <div>
          <div className="mb-1 text-sm font-semibold">{labels.vatRate}</div>
          {rates.length === 0 ? (
            <p className="text-sm text-gray-600">{labels.vatNotConfigured}</p>
          ) : (
            <div className="flex flex-wrap gap-2" role="radiogroup" aria-label={labels.vatRate}>
              {rates.map((r) => (
                <button
                  key={r.id}
                  type="button"
                  role="radio"
                  aria-checked={rate === r.bp}
                  onClick={() => edit(setPicked)(r.bp)}
                  className={`tap rounded-full border px-4 text-sm ${rate === r.bp ? "border-cyan-600 bg-cyan-600 text-white" : "border-gray-300"}`}
                >
                  {vatRateLabel(r.bp, r.label)}
                </button>
              ))}
            </div>
          )}
        </div>
        {invalid ? <ErrorBox message={labels.invalid} /> : null}
      </div>
      <div className="flex flex-col-reverse gap-2 bg-gray-50 px-6 py-3 sm:flex-row sm:justify-end dark:bg-gray-700">
        <DialogCancelButton label={labels.cancel} onClick={cancel} />
        <DialogConfirmButton label={labels.add} onClick={add} />
      </div>
    </Modal>
  );
}
