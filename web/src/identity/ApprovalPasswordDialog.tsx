// A manager's approval: e-mail (when asked) and password, checked by the
// caller's handler. The password lives only in this form's state.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { DialogCancelButton, DialogConfirmButton, DialogTitle, ErrorBox, Modal, TextField } from "../platform/ui";

export interface ApprovalAnswer {
  results?: { success?: boolean; error?: string; message?: string };
  error?: string;
}

const KNOWN = new Set(["InvalidCredentials", "NoPermission"]);

export function ApprovalPasswordDialog({
  open,
  onClose,
  onConfirm,
  askEmail = false,
  hint,
}: {
  open: boolean;
  onClose: () => void;
  onConfirm: (password: string, email: string | undefined) => Promise<ApprovalAnswer>;
  askEmail?: boolean;
  /** What is being approved, shown over the e-mail field; a credit sale when not given. */
  hint?: string;
}) {
  const { t } = useTranslation();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const ready = password !== "" && (!askEmail || email.trim() !== "");

  async function confirm() {
    setBusy(true);
    setError("");
    try {
      const answer = await onConfirm(password, askEmail ? email.trim() : undefined);
      const code = answer.results?.error ?? (answer.error ? "WentWrong" : undefined);
      if (code) {
        setError(answer.results?.message ?? (KNOWN.has(code) ? t(`DebtApproval${code}`) : t("WentWrong")));
      } else {
        setPassword("");
        onClose();
      }
    } catch {
      setError(t("WentWrong"));
    } finally {
      setBusy(false);
    }
  }

  function cancel() {
    setPassword("");
    setError("");
    onClose();
  }

  return (
    <Modal open={open} onClose={cancel} onEnter={() => busy || !ready || void confirm()}>
      <div className="space-y-3 p-6">
        <DialogTitle as="h3" className="text-lg font-semibold">
          {t("ConfirmPassword")}
        </DialogTitle>
        {askEmail ? (
          <>
            <p className="text-sm text-gray-600">{hint ?? t("DebtApprovalHint")}</p>
            <TextField autoFocus value={email} onChange={setEmail} placeholder={t("DebtApproverEmail")} type="email" autoComplete="off" />
          </>
        ) : null}
        <TextField autoFocus={!askEmail} value={password} onChange={setPassword} placeholder={t("Password")} type="password" passwordToggle autoComplete="off" />
        {error ? <ErrorBox message={error} /> : null}
      </div>
      <div className="flex flex-col-reverse gap-2 bg-gray-50 px-6 py-3 sm:flex-row sm:justify-end dark:bg-gray-700">
        <DialogCancelButton label={t("Cancel")} onClick={cancel} disabled={busy} />
        <DialogConfirmButton label={t("Confirm")} onClick={() => void confirm()} loading={busy} disabled={!ready} />
      </div>
    </Modal>
  );
}
