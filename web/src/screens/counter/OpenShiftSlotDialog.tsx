// Opening a shift until the shift module's dialog (float, end time, cloud
// link) takes its place: a local shift row starting now.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { withDatabase } from "../../db/database";
import { ConfirmDialog } from "../../ui";
import { listShifts, type ShiftRecord } from "../shiftSlot";

async function openLocalShift(): Promise<ShiftRecord> {
  const now = new Date();
  await withDatabase(async (db) => {
    await db.execute(
      "INSERT INTO shift (date, startTime, endTime, totalSales, totalDiscount, totalAmountPaid, totalStoreDebt, totalCash) VALUES (?, ?, ?, 0, 0, 0, 0, 0)",
      [now.toISOString().slice(0, 10), now.toISOString(), ""],
    );
  });
  const [row] = await listShifts();
  return row;
}

export function OpenShiftSlotDialog({
  open,
  cashier,
  onOpened,
  onClose,
}: {
  open: boolean;
  cashier: string;
  onOpened: (shift: ShiftRecord) => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  return (
    <ConfirmDialog
      open={open}
      title={t("ShiftDetails")}
      message={`${cashier} · ${t("StartTime")}: ${new Date().toLocaleTimeString()}`}
      labels={{ confirm: t("OpenShift"), cancel: t("Cancel") }}
      loading={busy}
      error={error}
      onConfirm={() => {
        setBusy(true);
        setError("");
        openLocalShift().then(
          (shift) => {
            setBusy(false);
            onOpened(shift);
          },
          () => {
            setBusy(false);
            setError(t("WentWrong"));
          },
        );
      }}
      onCancel={onClose}
    />
  );
}
