// Refunds part or all of a journaled sale as a credit note, after a manager's
// approval. The client reference survives a failure, so a repeated confirm
// gets the credit note already journaled instead of a second one.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { fiscalAtkStatus } from "../fiscal/atk";
import { verifyManagerPassword } from "../fiscal/cloud";
import { fiscalCommitRefund, fiscalRefundable } from "../fiscal/commands";
import { CodedError } from "../fiscal/errors";
import type { CreditNote, Operator, ReceiptDetail, RefundableLine, RefundDraft } from "../fiscal/types";
import { DialogCancelButton, DialogConfirmButton, DialogTitle, ErrorBox, Modal, SuccessBox, TextField } from "../platform/ui";
import { money, units } from "./format";
import { leftMilli, refundRounding, refundTotal, typedMilli } from "./refundMath";

export function RefundDialog({
  open,
  onClose,
  adminId,
  receipt,
  askEmail,
  sessionEmail,
  operator,
  cashRounding,
  onRefunded,
}: {
  open: boolean;
  onClose: () => void;
  adminId: string;
  receipt: ReceiptDetail | undefined;
  askEmail: boolean;
  sessionEmail?: string;
  operator?: Operator;
  cashRounding: boolean;
  onRefunded: (note: CreditNote, restock: boolean) => Promise<string | undefined | void>;
}) {
  const { t } = useTranslation();
  const [clientRef, setClientRef] = useState(() => crypto.randomUUID());
  const [lines, setLines] = useState<RefundableLine[]>([]);
  const [quantities, setQuantities] = useState<Record<number, string>>({});
  const [method, setMethod] = useState<"CASH" | "CARD">("CASH");
  const [restock, setRestock] = useState(true);
  const [cancel, setCancel] = useState(false);
  const [onboarded, setOnboarded] = useState(false);
  const [reason, setReason] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const loadLines = useCallback(async () => {
    if (!receipt) return;
    try {
      setLines(await fiscalRefundable(adminId, receipt.seq));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  }, [adminId, receipt]);

  useEffect(() => {
    if (!open || !adminId || !receipt) return;
    /* eslint-disable react-hooks/set-state-in-effect -- a fresh form for each receipt opened */
    setClientRef(crypto.randomUUID());
    setQuantities({});
    setReason("");
    setPassword("");
    setNotice("");
    setError("");
    setCancel(false);
    setLines([]);
    const card = receipt.payments.some((p) => p.method === "CARD");
    const cash = receipt.payments.some((p) => p.method === "CASH");
    setMethod(card && !cash ? "CARD" : "CASH");
    /* eslint-enable react-hooks/set-state-in-effect */
    let live = true;
    void fiscalAtkStatus(adminId)
      .then((s) => live && setOnboarded(Boolean(s.onboarded)))
      .catch(() => live && setOnboarded(false));
    void loadLines();
    return () => {
      live = false;
    };
  }, [open, adminId, receipt, loadLines]);

  const cancelOffered = onboarded && lines.length > 0 && lines.every((l) => l.refundedMilli === 0);
  const cancelling = cancel && cancelOffered;
  const total = refundTotal(lines, quantities);
  const rounding = refundRounding(total, method, cashRounding);

  function tickCancel(on: boolean) {
    setCancel(on);
    if (on) setQuantities(Object.fromEntries(lines.map((l) => [l.index, units(leftMilli(l))])));
  }

  async function confirm() {
    if (!adminId || !receipt) return;
    setNotice("");
    setError("");
    const chosen = lines.map((l) => ({ line: l, q: typedMilli(quantities[l.index] ?? "") })).filter((c) => c.q > 0);
    if (chosen.length === 0) return setError(t("RefundNothing"));
    if (chosen.some((c) => c.q > leftMilli(c.line))) return setError(t("RefundTooMuch"));
    if (!reason.trim()) return setError(t("RefundReasonRequired"));
    const approver = (askEmail ? email : (sessionEmail ?? "")).trim();
    if (!approver || !password) return setError(t("RefundApprovalRequired"));
    setBusy(true);
    try {
      await verifyManagerPassword(approver, password);
      const draft: RefundDraft = {
        clientRef,
        originalSeq: receipt.seq,
        lines: chosen.map((c) => ({ index: c.line.index, quantityMilli: c.q })),
        method,
        reason: reason.trim(),
        approver,
        expectedTotal: total,
        rounding,
        cancel: cancelling,
      };
      if (operator) draft.operator = operator;
      const note = await fiscalCommitRefund(adminId, draft);
      setPassword("");
      const followUp = await onRefunded(note, restock);
      setNotice(t("RefundDone", { number: note.number, amount: money(note.total) }));
      if (followUp) setError(followUp);
      await loadLines();
      setQuantities({});
      setCancel(false);
      setClientRef(crypto.randomUUID());
    } catch (e) {
      const code = e instanceof CodedError ? e.code : undefined;
      if (code === "InvalidCredentials") setError(t("DebtApprovalInvalidCredentials"));
      else if (code === "NoPermission") setError(t("DebtApprovalNoPermission"));
      else setError(`${t("WentWrong")} (${e instanceof Error ? e.message : String(e)})`);
    } finally {
      setBusy(false);
    }
  }

  return (
    <Modal open={open} onClose={() => (busy ? undefined : onClose())} onEnter={() => busy || total <= 0 || void confirm()} panelClassName="sm:max-w-2xl">
      <div className="space-y-3 p-6">
        <DialogTitle as="h3" className="text-lg font-semibold">
          {`${t("Refund")} · ${t("ReceiptTicket")} ${receipt?.ticketNo ?? ""}`}
        </DialogTitle>
        <ul className="max-h-[40vh] divide-y overflow-y-auto">
          {lines.map((l) => (
            <li key={l.index} className="flex items-center justify-between gap-3 py-2 text-sm">
              <div>
                <div className="font-semibold">{l.label}</div>
                <div className="text-gray-500">
                  {`${units(l.quantityMilli)} × ${money(l.unitPrice)} = ${money(l.ttc)}`}
                  {l.refundedMilli > 0 ? ` · ${t("RefundAlready", { n: units(l.refundedMilli) })}` : ""}
                </div>
                <div className="text-gray-500">{t("RefundLeft", { n: units(leftMilli(l)) })}</div>
              </div>
              <label className="flex shrink-0 flex-col items-end text-xs text-gray-600 dark:text-gray-300">
                {t("Quantity")}
                <input
                  type="text"
                  inputMode="decimal"
                  aria-label={l.label}
                  value={quantities[l.index] ?? ""}
                  disabled={leftMilli(l) <= 0 || busy || cancelling}
                  onChange={(e) => setQuantities((q) => ({ ...q, [l.index]: e.target.value }))}
                  className="tap w-24 rounded border px-2 text-right text-sm disabled:cursor-not-allowed disabled:border-transparent disabled:bg-gray-100 disabled:text-gray-400 dark:disabled:bg-gray-700"
                />
              </label>
            </li>
          ))}
        </ul>
        <div className="flex flex-wrap items-center gap-3 text-sm">
          <span>{t("RefundMethod")}</span>
          {(["CASH", "CARD"] as const).map((m) => (
            <label key={m} className="tap flex items-center gap-2 px-2">
              <input type="radio" name="refund-method" checked={method === m} onChange={() => setMethod(m)} />
              {m === "CASH" ? t("Cash") : t("Card")}
            </label>
          ))}
          <label className="tap flex items-center gap-2 px-2">
            <input type="checkbox" checked={restock} onChange={(e) => setRestock(e.target.checked)} />
            {t("RefundRestock")}
          </label>
          {cancelOffered ? (
            <label className="tap flex items-center gap-2 px-2">
              <input type="checkbox" checked={cancel} onChange={(e) => tickCancel(e.target.checked)} />
              {t("AtkCancelTicket")}
            </label>
          ) : null}
        </div>
        <TextField value={reason} onChange={setReason} placeholder={t("Reason")} />
        {askEmail ? <TextField value={email} onChange={setEmail} placeholder={t("DebtApproverEmail")} type="email" autoComplete="off" /> : null}
        <TextField value={password} onChange={setPassword} placeholder={t("Password")} type="password" passwordToggle autoComplete="off" />
        <p className="text-xs text-gray-500">{t("RefundApprovalHint")}</p>
        {/* Room kept for the messages: the notice or a refusal moves no button. */}
        <div className="h-16 space-y-2 overflow-y-auto">
          {notice ? <SuccessBox message={notice} /> : null}
          {error ? <ErrorBox message={error} /> : null}
        </div>
        <div className="text-right">
          <div className="font-semibold">{`${t("Total")}: ${money(total)}`}</div>
          {rounding !== 0 ? <div>{`${t("RefundCashBack")}: ${money(total + rounding)}`}</div> : null}
        </div>
      </div>
      <div className="flex flex-col-reverse gap-2 bg-gray-50 px-6 py-3 sm:flex-row sm:justify-end dark:bg-gray-700">
        <DialogCancelButton label={t("Close")} onClick={onClose} disabled={busy} />
        <DialogConfirmButton tone="red" label={t("RefundConfirm", { amount: money(total + rounding) })} onClick={() => void confirm()} loading={busy} disabled={total <= 0} />
      </div>
    </Modal>
  );
}
