// Cash put into or taken out of the drawer during the open shift.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { DialogCancelButton, DialogConfirmButton, DialogTitle, ErrorBox, Modal, TextField } from "../platform/ui";
import { centsText as money } from "../platform/money";
import { CASH_REASONS, listMovements, MAX_NOTE, parseCashAmount, type CashMovement, type CashType } from "./shifts";
import { addCashMovement, syncCashMovements } from "./shiftCloud";

const MINUS = "\u2212";
// The reasons of either type in as many rows as the longer list needs: a
// switch of type moves neither the note nor the buttons.
const REASON_COLUMNS = 3;
const REASON_ROWS = Math.ceil(Math.max(CASH_REASONS.IN.length, CASH_REASONS.OUT.length) / REASON_COLUMNS);
const REASON_GRID = {
  gridTemplateColumns: `repeat(${REASON_COLUMNS}, minmax(0, 1fr))`,
  gridTemplateRows: `repeat(${REASON_ROWS}, minmax(0, 1fr))`,
};

export function CashMovementDialog({
  open,
  onClose,
  shiftId,
  createdByName,
  currency = "",
}: {
  open: boolean;
  onClose: () => void;
  shiftId: string;
  createdByName?: string;
  currency?: string;
}) {
  const { t } = useTranslation();
  const [type, setType] = useState<CashType>("IN");
  const [reason, setReason] = useState(CASH_REASONS.IN[0]);
  const [amount, setAmount] = useState("");
  const [note, setNote] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [movements, setMovements] = useState<CashMovement[]>([]);
  const live = useRef(false);
  // A form saved and not typed in since: the second press of a double click
  // saves nothing and asks for no amount. (While a save runs the button is
  // disabled, and Enter refused.)
  const saved = useRef(false);

  const reload = useCallback(async () => {
    try {
      const list = await listMovements(shiftId);
      if (live.current) setMovements(list);
    } catch {
      // the list stays as shown
    }
  }, [shiftId]);

  useEffect(() => {
    live.current = open;
    if (!open) return;
    /* eslint-disable react-hooks/set-state-in-effect -- the form is cleared each time the dialog opens */
    setAmount("");
    setNote("");
    setError("");
    saved.current = false;
    /* eslint-enable react-hooks/set-state-in-effect */
    void reload();
    void syncCashMovements().then(reload);
    return () => {
      live.current = false;
    };
  }, [open, reload]);

  function choose(next: CashType) {
    setType(next);
    setReason(CASH_REASONS[next][0]);
    setError("");
  }

  async function save() {
    if (saved.current) return;
    const cents = parseCashAmount(amount);
    if (cents === undefined) {
      setError(t("InvalidCashAmount"));
      return;
    }
    setBusy(true);
    try {
      await addCashMovement(shiftId, type, cents, reason, note, createdByName);
      saved.current = true;
      setAmount("");
      setNote("");
      setError("");
      await reload();
      void syncCashMovements().then(reload);
    } catch {
      setError(t("WentWrong"));
    } finally {
      setBusy(false);
    }
  }

  const edited = (set: (value: string) => void) => (value: string) => {
    saved.current = false;
    set(value);
  };

  // Both labels laid out in one place, the other one hidden: the button keeps
  // its width, and Cancel its place, whichever type is chosen.
  const saveLabel = (
    <span className="grid">
      {(["IN", "OUT"] as const).map((k) => (
        <span key={k} aria-hidden={k !== type || undefined} className={`[grid-area:1/1] ${k === type ? "" : "invisible"}`}>
          {k === "IN" ? t("SaveCashIn") : t("SaveCashOut")}
        </span>
      ))}
    </span>
  );
  const sumIn = movements.filter((m) => m.type === "IN").reduce((s, m) => s + m.amountCents, 0);
  const sumOut = movements.filter((m) => m.type === "OUT").reduce((s, m) => s + m.amountCents, 0);
  return (
    // Anchored at the top: the list of movements grows under the buttons without moving them.
    <Modal open={open} onClose={() => (busy ? undefined : onClose())} onEnter={() => busy || void save()} panelClassName="sm:self-start">
      <div className="space-y-3 p-6">
        <DialogTitle as="h3" className="text-lg font-semibold">
          {t("CashInOut")}
        </DialogTitle>
        <div className="flex gap-2" role="radiogroup">
          <button type="button" role="radio" aria-checked={type === "IN"} onClick={() => choose("IN")} className={`tap flex-1 rounded-lg px-3 ${type === "IN" ? "bg-green-600 text-white" : "bg-gray-100"}`}>
            {t("CashIn")}
          </button>
          <button type="button" role="radio" aria-checked={type === "OUT"} onClick={() => choose("OUT")} className={`tap flex-1 rounded-lg px-3 ${type === "OUT" ? "bg-red-600 text-white" : "bg-gray-100"}`}>
            {t("CashOut")}
          </button>
        </div>
        <TextField autoFocus value={amount} onChange={edited(setAmount)} placeholder={currency ? `${t("CashAmount")} (${currency})` : t("CashAmount")} />
        <div className="text-sm font-semibold">{t("Reason")}</div>
        <div className="grid gap-2" style={REASON_GRID}>
          {CASH_REASONS[type].map((r) => (
            <button key={r} type="button" aria-pressed={reason === r} onClick={() => setReason(r)} className={`tap rounded-full border px-3 text-sm leading-tight ${reason === r ? "border-cyan-600 bg-cyan-600 text-white" : "border-gray-300"}`}>
              {t(`CashReason_${r}`)}
            </button>
          ))}
        </div>
        <TextField value={note} onChange={edited((v) => setNote(Array.from(v).slice(0, MAX_NOTE).join("")))} placeholder={t("CashNote")} />
        {/* A refusal has its room: shown, it moves no button. */}
        <div className="h-16">{error ? <ErrorBox message={error} className="max-h-full overflow-y-auto" /> : null}</div>
        <div className="flex flex-col-reverse gap-2 sm:flex-row sm:justify-end">
          <DialogCancelButton label={t("Cancel")} onClick={onClose} disabled={busy} />
          <DialogConfirmButton tone={type === "IN" ? "green" : "red"} label={saveLabel} onClick={() => void save()} loading={busy} />
        </div>
        <div className="border-t pt-3">
          <div className="flex justify-between text-sm font-semibold">
            <span>{t("CashMovementsThisShift")}</span>
            <span>
              <span className="text-green-700">+{money(sumIn)}</span> · <span className="text-red-700">{MINUS}{money(sumOut)}</span>
            </span>
          </div>
          {movements.length === 0 ? (
            <p className="text-sm text-gray-500">{t("NoCashMovements")}</p>
          ) : (
            <ul className="max-h-48 overflow-y-auto text-sm">
              {[...movements].reverse().map((m) => {
                const d = new Date(m.createdAt);
                const time = `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
                return (
                  <li key={m.id} className="flex items-center justify-between gap-2 py-1">
                    <span>
                      {time} {t(`CashReason_${m.reason}`)}
                      {m.note ? <span className="text-gray-500"> {m.note}</span> : null}
                      {m.synced ? null : <span title={t("CashNotSent")} aria-label={t("CashNotSent")} className="ml-1 text-amber-600">●</span>}
                    </span>
                    <span className={m.type === "IN" ? "text-green-700" : "text-red-700"}>
                      {m.type === "IN" ? "+" : MINUS}
                      {currency}
                      {money(m.amountCents)}
                    </span>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      </div>
    </Modal>
  );
}
