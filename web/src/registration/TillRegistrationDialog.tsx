// Registers this device as a till of the business, shows its number and the
// journal entries waiting to sync, syncs on demand and holds the
// tax-authority panel.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { fiscalStatus } from "../fiscal/commands";
import { loadTaxProfile, registerTill, resolveAdminId } from "../fiscal/cloud";
import { CodedError } from "../fiscal/errors";
import { FiscalOutboxSync } from "../fiscal/sync";
import type { FiscalStatus } from "../fiscal/types";
import { DialogCancelButton, DialogConfirmButton, DialogTitle, ErrorBox, Modal, Spinner, TextField } from "../platform/ui";
import { TaxAuthorityPanel } from "./TaxAuthorityPanel";

type T = (key: string, options?: Record<string, unknown>) => string;

/** The dialog's text for a failure. */
export function tillErrorText(error: unknown, t: T): string {
  if (error instanceof CodedError)
    return error.code === "NoPermission" ? t("TillRegisterNoPermission") : `${t("WentWrong")} (${error.code})`;
  return `${t("WentWrong")} (${error instanceof Error ? error.message : String(error)})`;
}

export const tillNumberText = (n: number | null | undefined) => String(n ?? 0).padStart(2, "0");

export interface TillRegistrationDialogProps {
  open: boolean;
  onClose: () => void;
}

export function TillRegistrationDialog({ open, onClose }: TillRegistrationDialogProps) {
  const { t } = useTranslation();
  const [adminId, setAdminId] = useState<string | undefined>();
  const [status, setStatus] = useState<FiscalStatus | undefined>();
  const [name, setName] = useState("");
  const [country, setCountry] = useState<string | undefined>();
  const [loading, setLoading] = useState(open);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // Each opening has its own generation; answers of an older one are dropped.
  const generation = useRef(0);
  const openRef = useRef(open);
  // Each opening starts afresh.
  const [shownOpen, setShownOpen] = useState(open);
  if (shownOpen !== open) {
    setShownOpen(open);
    if (open) {
      setError("");
      setBusy(false);
      setLoading(true);
    }
  }

  useEffect(() => {
    openRef.current = open;
    if (!open) {
      generation.current += 1;
      return;
    }
    const gen = ++generation.current;
    const live = () => openRef.current && generation.current === gen;
    void (async () => {
      try {
        const id = await resolveAdminId();
        if (!id) throw new CodedError("NoUser");
        const s = await fiscalStatus(id);
        if (!live()) return;
        setAdminId(id);
        setStatus(s);
        let profileCountry: string | undefined;
        try {
          profileCountry = (await loadTaxProfile(id)).country;
        } catch {
          profileCountry = undefined;
        }
        if (live()) setCountry(profileCountry);
      } catch (e) {
        if (live()) setError(tillErrorText(e, t));
      } finally {
        if (live()) setLoading(false);
      }
    })();
  }, [open, t]);

  const readStatus = useCallback(async (id: string, gen: number) => {
    try {
      const s = await fiscalStatus(id);
      if (openRef.current && generation.current === gen) setStatus(s);
    } catch {
      // the old status stays
    }
  }, []);

  const register = async () => {
    if (!adminId) return;
    const gen = generation.current;
    setBusy(true);
    setError("");
    try {
      const s = await registerTill(adminId, name);
      if (generation.current !== gen) return;
      setStatus(s);
      void FiscalOutboxSync(adminId).then(() => readStatus(adminId, gen));
    } catch (e) {
      if (generation.current === gen) setError(tillErrorText(e, t));
    } finally {
      if (generation.current === gen) setBusy(false);
    }
  };

  const syncNow = async () => {
    if (!adminId) return;
    const gen = generation.current;
    setBusy(true);
    setError("");
    const result = await FiscalOutboxSync(adminId);
    if (generation.current !== gen) return;
    if (result.status === "stopped") setError(t("TillSyncStopped", { reason: result.reason }));
    else if (result.status === "error") setError(`${t("WentWrong")} (${result.error})`);
    await readStatus(adminId, gen);
    if (generation.current === gen) setBusy(false);
  };

  const loaded = !loading;
  const registered = status?.registered === true;

  return (
    <Modal open={open} onClose={() => !busy && onClose()} panelClassName="sm:max-w-2xl">
      <div className="max-h-[80vh] overflow-y-auto px-4 pb-4 pt-5 sm:p-6">
        <DialogTitle as="h3" className="text-base font-semibold text-gray-900 dark:text-white">
          {t("TillRegistration")}
        </DialogTitle>
        {loading ? (
          <div className="mt-4 flex justify-center" role="status">
            <Spinner mode="dark" />
          </div>
        ) : registered ? (
          <dl className="mt-4 grid grid-cols-2 gap-y-1 text-sm">
            <dt>{t("TillNumber")}</dt>
            <dd data-testid="till-number">{tillNumberText(status?.tillNumber)}</dd>
            <dt>{t("TillPendingSync")}</dt>
            <dd data-testid="till-pending">{status?.pending}</dd>
          </dl>
        ) : (
          <div className="mt-4 space-y-3">
            <p className="text-sm text-gray-600 dark:text-gray-300">{t("TillNotRegistered")}</p>
            <TextField placeholder={t("TillName")} value={name} onChange={setName} disabled={busy} />
          </div>
        )}
        {error && <ErrorBox message={error} className="mt-4" />}
        {loaded && registered && adminId && <TaxAuthorityPanel adminId={adminId} offerOnboarding={country === "XK"} />}
      </div>
      <div className="bg-gray-50 px-4 py-3 sm:flex sm:flex-row-reverse sm:px-6 dark:bg-gray-900">
        {loaded && status && !registered && (
          <DialogConfirmButton label={t("RegisterTill")} loading={busy} onClick={() => void register()} />
        )}
        {loaded && registered && <DialogConfirmButton label={t("SyncNow")} loading={busy} onClick={() => void syncNow()} />}
        <DialogCancelButton label={t("Close")} disabled={busy} onClick={onClose} />
      </div>
    </Modal>
  );
}
