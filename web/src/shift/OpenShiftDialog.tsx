// Opens a shift: start and planned end time, optional opening cash.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { DialogCancelButton, DialogConfirmButton, DialogTitle, ErrorBox, Modal, TextField } from "../platform/ui";
import { parseCashAmount, saveShift, type ShiftRecord } from "./shifts";
import { addCashMovement, openShiftInCloud, syncCashMovements, writeCloudLink } from "./shiftCloud";
import { hhmm, minutesOf, TimePicker } from "./TimePicker";

const MIN_AHEAD_MS = 10 * 60_000;

function nowHHMM(): string {
  const d = new Date();
  return hhmm(d.getHours() * 60 + d.getMinutes());
}

/** Now + 10 minutes, rounded up to the next whole minute. */
export function earliestEnd(now = new Date()): string {
  const d = new Date(Math.ceil((now.getTime() + MIN_AHEAD_MS) / 60_000) * 60_000);
  return hhmm(d.getHours() * 60 + d.getMinutes());
}

/** An end time today is valid when it is not before now + 10 minutes (whole minutes). */
export function endTimeValid(end: string, now = new Date()): boolean {
  const m = minutesOf(end);
  if (m === undefined) return false;
  const at = new Date(now.getFullYear(), now.getMonth(), now.getDate(), Math.floor(m / 60), m % 60, 0, 0);
  return Math.floor(at.getTime() / 60_000) >= Math.floor((now.getTime() + MIN_AHEAD_MS) / 60_000);
}

export interface OpenShiftTexts {
  title: string;
  start: string;
  end: string;
  cancel: string;
  open: string;
  error: string;
  noEndTime: string;
}

export function OpenShiftDialog({
  open,
  onClose,
  onOpen,
  cashierName,
  currency = "",
  texts,
}: {
  open: boolean;
  onClose: () => void;
  onOpen: (opened: true, shift: ShiftRecord) => void;
  cashierName?: string;
  currency?: string;
  texts: OpenShiftTexts;
}) {
  const { t } = useTranslation();
  const [start, setStart] = useState("");
  const [end, setEnd] = useState("");
  const [noEnd, setNoEnd] = useState(false);
  const [cash, setCash] = useState("");
  const [error, setError] = useState(false);
  const [cashInvalid, setCashInvalid] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- an empty start becomes now each time the dialog opens
    if (open) setStart((s) => s || nowHHMM());
  }, [open]);

  // A changed time answers the error shown for the old one.
  function edited<T>(set: (v: T) => void, value: T) {
    set(value);
    setError(false);
  }

  async function submit() {
    setError(false);
    setCashInvalid(false);
    if (!start || (!noEnd && !end) || (!noEnd && !endTimeValid(end))) {
      setError(true);
      return;
    }
    let cents = 0;
    if (cash.trim() !== "") {
      const parsed = parseCashAmount(cash);
      if (parsed === undefined) {
        setCashInvalid(true);
        return;
      }
      cents = parsed;
    }
    setBusy(true);
    try {
      const saved = await saveShift({
        date: new Date().toISOString(),
        startTime: start,
        endTime: noEnd ? "" : end,
        totalSales: 0,
        totalDiscount: 0,
        totalAmountPaid: 0,
        totalStoreDebt: 0,
        totalCash: 0,
      });
      if (!saved.success) {
        setError(true);
        return;
      }
      const shift = saved.shift;
      if (cents > 0) {
        try {
          await addCashMovement(String(shift.id), "IN", cents, "OPENING_FLOAT", undefined, cashierName);
        } catch (e) {
          console.error("opening float not stored", e);
        }
      }
      setCash("");
      void openShiftInCloud(shift).then((r) => {
        if (r.success && r.shiftID) {
          writeCloudLink(String(shift.id), r.shiftID);
          void syncCashMovements();
        }
      });
      onOpen(true, shift);
    } finally {
      setBusy(false);
    }
  }

  return (
    <Modal open={open} onClose={() => (busy ? undefined : onClose())} onEnter={() => busy || void submit()}>
      <div className="space-y-3 p-6">
        <DialogTitle as="h3" className="text-lg font-semibold">
          {texts.title}
        </DialogTitle>
        <label className="block text-sm font-semibold">{texts.start}</label>
        <TimePicker value={start} onChange={(v) => edited(setStart, v)} placeholder={texts.start} />
        {/* Hidden while there is no end time, its room kept: the cash field
            under it stays where the cashier aims. */}
        <div className={`space-y-3 ${noEnd ? "invisible" : ""}`} aria-hidden={noEnd} inert={noEnd}>
          <label className="block text-sm font-semibold">{texts.end}</label>
          <TimePicker value={end} onChange={(v) => edited(setEnd, v)} min={earliestEnd()} placeholder={texts.end} />
        </div>
        <label className="tap flex cursor-pointer items-center gap-3 rounded-lg px-2 hover:bg-gray-50 dark:hover:bg-gray-700">
          <input type="checkbox" role="switch" checked={noEnd} onChange={(e) => edited(setNoEnd, e.target.checked)} className="h-6 w-6 accent-cyan-600" />
          {texts.noEndTime}
        </label>
        <div className="text-sm font-semibold">{t("OpeningCash")}</div>
        <TextField value={cash} onChange={setCash} placeholder={currency ? `${t("CashAmount")} (${currency})` : t("CashAmount")} />
        <p className="text-xs text-gray-500">{t("OpeningCashHint")}</p>
        {/* A refusal has its room: shown, it moves no button. */}
        <div className="h-16">
          {cashInvalid ? <ErrorBox message={t("InvalidCashAmount")} className="max-h-full overflow-y-auto" /> : null}
          {error ? <ErrorBox message={texts.error} className="max-h-full overflow-y-auto" /> : null}
        </div>
      </div>
      <div className="flex flex-col-reverse gap-2 bg-gray-50 px-6 py-3 sm:flex-row sm:justify-end dark:bg-gray-700">
        <DialogCancelButton label={texts.cancel} onClick={onClose} disabled={busy} />
        <DialogConfirmButton label={texts.open} onClick={() => void submit()} loading={busy} />
      </div>
    </Modal>
  );
}
