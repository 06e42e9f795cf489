// The dialog in which the till chooses the branch it sells for. Switching
// away from the selected branch may need the account's password.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { DialogCancelButton, DialogConfirmButton, DialogTitle, ErrorBox, Modal } from "../platform/ui";
import type { Branch } from "./db";

/** The name shown for a branch: the main branch by its key, others as named. */
export function branchLabel(branch: Branch, t: (key: string) => string): string {
  return branch.name === "MainBranch" ? t("MainBranch") : branch.name;
}

export interface BranchChooserDialogProps {
  open: boolean;
  branches: Branch[];
  selectedId?: string | null;
  mayClose: boolean;
  offline: boolean;
  passwordRequired: boolean;
  /** Answers a text to show when the choice was refused. */
  onChoose: (branch: Branch, password: string) => Promise<string | null | undefined | void>;
  onClose: () => void;
}

export function BranchChooserDialog({
  open,
  branches,
  selectedId,
  mayClose,
  offline,
  passwordRequired,
  onChoose,
  onClose,
}: BranchChooserDialogProps) {
  const { t } = useTranslation();
  const [pending, setPending] = useState<Branch | null>(null);
  const [password, setPassword] = useState("");
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const passwordField = useRef<HTMLInputElement>(null);

  // Each opening starts afresh: no pending choice, password or message.
  const [shownOpen, setShownOpen] = useState(open);
  if (open !== shownOpen) {
    setShownOpen(open);
    if (open) {
      setPending(null);
      setPassword("");
      setMessage("");
    }
  }

  useEffect(() => {
    if (pending) passwordField.current?.focus();
  }, [pending]);

  const choose = async (branch: Branch, withPassword: string) => {
    setBusy(true);
    try {
      const refusal = await onChoose(branch, withPassword);
      if (refusal) setMessage(refusal);
    } catch (error) {
      setMessage(error instanceof Error ? error.message : String(error));
    } finally {
      setPassword("");
      setBusy(false);
    }
  };

  const pick = (branch: Branch) => {
    if (passwordRequired && branch.branchID !== selectedId) {
      setPending(branch);
      setMessage("");
    } else {
      void choose(branch, "");
    }
  };

  const onPasswordKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && pending && password !== "" && !busy) {
      e.preventDefault();
      void choose(pending, password);
    }
  };

  const highlighted = pending?.branchID ?? selectedId ?? null;

  return (
    <Modal
      open={open}
      onClose={() => {
        if (mayClose && !busy) onClose();
      }}
    >
      <div className="px-4 pb-4 pt-5 sm:p-6">
        <DialogTitle as="h3" className="text-base font-semibold text-gray-900 dark:text-white">
          {t("BranchChoose")}
        </DialogTitle>
        <p className="mt-2 text-sm text-gray-600 dark:text-gray-300">{t("BranchChooseHint")}</p>
        {offline && <p className="mt-2 text-sm font-semibold text-amber-700 dark:text-amber-400">{t("BranchNeedsConnection")}</p>}

        {/* The list scrolls, so it clips what lies outside it: its padding
            leaves room for a focused branch's ring, the margins keep the
            branches where they were. */}
        <ul className="-mx-2 mt-2 max-h-[50vh] space-y-2 overflow-y-auto p-2">
          {branches.map((branch, i) => {
            const active = branch.branchID === highlighted;
            return (
              <li key={branch.branchID}>
                <button
                  type="button"
                  disabled={offline || busy}
                  aria-pressed={active}
                  autoFocus={highlighted ? active : i === 0}
                  onClick={() => pick(branch)}
                  className={`w-full rounded-md border px-4 py-3 text-left disabled:opacity-50 ${
                    active
                      ? "border-cyan-600 bg-cyan-50 dark:bg-cyan-900"
                      : "border-gray-200 hover:bg-gray-50 dark:border-gray-600 dark:hover:bg-gray-700"
                  }`}
                >
                  <span className="block font-medium">{branchLabel(branch, t)}</span>
                  {branch.place && <span className="block text-sm text-gray-500 dark:text-gray-400">{branch.place}</span>}
                </button>
              </li>
            );
          })}
        </ul>

        {pending && (
          <label className="mt-4 block text-sm font-medium">
            {t("BranchSwitchPassword", { branch: branchLabel(pending, t) })}
            <input
              ref={passwordField}
              type="password"
              autoComplete="current-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={onPasswordKey}
              className="tap mt-1 block w-full rounded-md border border-gray-300 px-3 py-2 dark:border-gray-600 dark:bg-gray-900"
            />
          </label>
        )}

        {message && <ErrorBox message={message} className="mt-4" />}
      </div>
      <div className="bg-gray-50 px-4 py-3 sm:flex sm:flex-row-reverse sm:px-6 dark:bg-gray-900">
        {pending && (
          <DialogConfirmButton
            label={t("BranchSwitch")}
            loading={busy}
            disabled={offline || password === ""}
            onClick={() => void choose(pending, password)}
          />
        )}
        {mayClose && <DialogCancelButton label={t("Close")} disabled={busy} onClick={onClose} />}
      </div>
    </Modal>
  );
}
