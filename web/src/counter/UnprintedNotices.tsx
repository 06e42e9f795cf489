// The journaled sales whose receipt the cashier has not got, each with its
// duplicate print one press away.
import { useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { subscribeUnprinted, unprintedReceipts, type UnprintedReceipt } from "../checkout/afterSale";

export function UnprintedNotices({ adminId, onPrint }: { adminId?: string; onPrint: (owed: UnprintedReceipt) => Promise<unknown> }) {
  const { t } = useTranslation();
  const all = useSyncExternalStore(subscribeUnprinted, unprintedReceipts);
  const [printing, setPrinting] = useState<number | null>(null);
  // A duplicate is a fiscal document: one press, one entry.
  const pressed = useRef(false);
  const owed = all.filter((u) => u.adminId === adminId);
  if (owed.length === 0) return null;
  const print = async (u: UnprintedReceipt) => {
    if (pressed.current) return;
    pressed.current = true;
    setPrinting(u.seq);
    try {
      await onPrint(u);
    } finally {
      pressed.current = false;
      setPrinting(null);
    }
  };
  return (
    <>
      {owed.map((u) => (
        <div key={u.seq} data-notice="unprinted" role="status" className="flex items-center gap-2 rounded border border-amber-400 bg-amber-50 p-2 text-sm text-amber-900">
          <span className="flex-1">
            {t("ReceiptNotPrinted", { number: u.ticketNo })}
            {u.problem ? ` ${u.problem}` : ""}
          </span>
          <button
            type="button"
            data-action="print-owed"
            disabled={printing !== null}
            onClick={() => void print(u)}
            className="tap rounded bg-white px-3 shadow disabled:opacity-50"
          >
            {t("PrintDuplicate")}
          </button>
        </div>
      ))}
    </>
  );
}
