// The change of the last cash sale, kept on the panel after the cart empties
// so the cashier can still read it while handing the money back.
import { useState } from "react";
import type { Cents } from "../platform/money";

/** The last sale's change, forgotten once the next line is added. */
export function useLastSaleChange(cartLength: number) {
  const [change, setChange] = useState<Cents | null>(null);
  if (change !== null && cartLength > 0) setChange(null);
  return [change, setChange] as const;
}

/** The change due: the panel's largest figure while paying and after a cash sale. */
export function ChangeFigure({ label, amount, emphasised }: { label: string; amount: string; emphasised: boolean }) {
  return (
    <div data-testid="change" className={`rounded-lg px-3 py-2 text-center ${emphasised ? "bg-green-50 text-green-800 dark:bg-green-900 dark:text-green-100" : "text-gray-700 dark:text-gray-200"}`}>
      <p className="text-xs uppercase">{label}</p>
      <p className={`font-bold tabular-nums ${emphasised ? "text-5xl" : "text-xl"}`}>{amount}</p>
    </div>
  );
}
