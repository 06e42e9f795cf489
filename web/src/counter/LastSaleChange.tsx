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
    // One height for both sizes of the figure: what follows does not move.
    <div data-testid="change" className={`flex h-16 flex-col justify-center rounded-lg px-3 text-center ${emphasised ? "bg-green-50 text-green-800 dark:bg-green-900 dark:text-green-100" : "text-gray-700 dark:text-gray-200"}`}>
      <p className="text-xs uppercase">{label}</p>
      <p className={`font-bold whitespace-nowrap tabular-nums ${emphasised ? (amount.length > 9 ? "text-4xl" : "text-5xl") : "text-xl"}`}>{amount}</p>
    </div>
  );
}
