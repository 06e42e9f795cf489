// Logging the account out of the till: the open shift must be closed first,
// queued sales are offered to be sent, and local data are wiped only once
// nothing the cloud has not accepted remains queued.
import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { logError } from "../platform/log";
import { navigateTo, signOutAccount } from "../identity/session";
import { flushPendingSales, listPendingSales } from "../checkout/pendingSales";
import { ShiftReportDialog, shiftReportTexts, type ShiftRecord } from "../shift";
import { openShiftRecord } from "../counter/shift";
import { LogoutSaveSalesDialog } from "../counter/dialogs/LogoutSaveSalesDialog";
import { wipeLocalData } from "./wipe";

// How many sales wait in the queue; undefined when it cannot be read, which
// never counts as empty: a wipe then could lose sales.
async function queuedCount(): Promise<number | undefined> {
  try {
    return (await listPendingSales()).length;
  } catch {
    return undefined;
  }
}

export function useLogout(onShiftClosed?: () => void) {
  const { t } = useTranslation();
  const [shiftGate, setShiftGate] = useState<ShiftRecord | null>(null);
  const [dialog, setDialog] = useState(false);
  const [hasLocalSales, setHasLocalSales] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");

  const signOut = useCallback(async () => {
    // The queue is checked once more: a sale the cloud has not accepted is never wiped.
    const queued = await queuedCount();
    if (queued !== 0) {
      setHasLocalSales(true);
      setError(queued === undefined ? t("PendingSalesUnreadable") : t("WentWrong"));
      return;
    }
    try {
      await signOutAccount();
    } catch (e) {
      void logError("Sign-out failed", { error: e instanceof Error ? e.message : String(e) });
      setDialog(false);
      return;
    }
    await wipeLocalData().catch((e: unknown) => console.error(e));
    navigateTo("/Login");
  }, [t]);

  const openLogoutDialog = useCallback(async () => {
    setError("");
    setSaving(false);
    const queued = await queuedCount();
    setHasLocalSales(queued !== 0);
    setDialog(true);
    if (queued === 0) await signOut();
    else if (queued === undefined) setError(t("PendingSalesUnreadable"));
  }, [signOut, t]);

  const start = useCallback(async () => {
    try {
      const open = await openShiftRecord();
      if (open) {
        setShiftGate(open);
        return;
      }
    } catch (e) {
      void logError("Failed to check for an open shift before logout", { error: e instanceof Error ? e.message : String(e) });
    }
    await openLogoutDialog();
  }, [openLogoutDialog]);

  const save = useCallback(async () => {
    setSaving(true);
    setError("");
    const answer = await flushPendingSales().catch(() => ({ success: false, error: "WentWrong", hasLocalSales: true }));
    // The queue is read again: a sale the flush did not get accepted keeps the dialog open.
    const left = await queuedCount();
    setSaving(false);
    if ((answer.success || answer.error === "NoSales") && left === 0) {
      setHasLocalSales(false);
      await signOut();
    } else {
      setHasLocalSales(left !== 0 || hasLocalSales);
      setError(left === undefined ? t("PendingSalesUnreadable") : t("WentWrong"));
    }
  }, [signOut, t, hasLocalSales]);

  // The report closed the shift (cloud, then here): the logout goes on.
  const shiftClosed = useCallback(async () => {
    setShiftGate(null);
    onShiftClosed?.();
    await openLogoutDialog();
  }, [onShiftClosed, openLogoutDialog]);

  const element = (
    <>
      {shiftGate ? (
        <ShiftReportDialog
          open
          shift={shiftGate}
          title={t("ShiftReport")}
          message={t("CloseShiftBeforeLogout")}
          onClose={() => setShiftGate(null)}
          onCloseShift={() => void shiftClosed()}
          texts={shiftReportTexts(t)}
        />
      ) : null}
      <LogoutSaveSalesDialog
        shown={dialog}
        onClose={() => setDialog(false)}
        label={t("LoggingOut")}
        localSalesLabel={t("HasLocalSales", "Sales made offline have not been sent yet.")}
        saveLabel={t("SaveSales", "Send sales")}
        cancelLabel={t("Cancel")}
        onSave={() => void save()}
        hasLocalSales={hasLocalSales}
        saving={saving}
        error={error}
      />
    </>
  );
  /** One of its dialogs shows. */
  const shown = dialog || shiftGate !== null;
  return { start, element, shown };
}
