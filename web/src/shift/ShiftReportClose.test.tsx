// Closing a shift of a registered till sends the journal's figures, so the
// close waits until they have been read.
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import "../platform/i18n";
import { i18n } from "../platform/i18n";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { resetLocalDatabaseForTests } from "../platform/db/database";
import { installFakeSession } from "../identity/testing";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { ShiftReportDialog, shiftReportTexts } from "./ShiftReportDialog";
import { insertCashMovement, listShifts, saveShift, updateShift } from "./shifts";

let native: FakeNative;
let cloud: FakeCloud;
let release: () => void;
const journal = { sales: 2, refunds: 0, salesTotal: 4200, refundedTotal: 0, netTotal: 4200, discount: 0, cash: 4200, card: 0, credit: 0, rounding: 0, vat: [] };

beforeEach(() => {
  resetLocalDatabaseForTests();
  localStorage.clear();
  const answered = new Promise<void>((resolve) => (release = resolve));
  native = installFakeNative({
    ensure_db_file: () => "/data/marlune_sales.db",
    get_db_key: () => "01".repeat(32),
    fiscal_status: () => ({ registered: true, tillId: "t", tillNumber: 1, lastSeq: 2, ackedSeq: 0, pending: 0 }),
    fiscal_totals: async () => {
      await answered;
      return journal;
    },
  });
  cloud = installFakeCloud({ CloseShift: () => ({ closeShift: { body: JSON.stringify({}) } }) });
  installFakeSession({ userId: "u-1", attributes: { sub: "u-1", "custom:adminID": "biz-1" } });
});
afterEach(() => {
  cloud.uninstall();
  native.uninstall();
});

it("Close Shift stays inactive until the journal's figures are read, then sends them with the cash movements apart", async () => {
  const saved = await saveShift({ date: new Date().toISOString(), startTime: "", endTime: "", totalSales: 0, totalDiscount: 0, totalAmountPaid: 0, totalStoreDebt: 0 });
  if (!saved.success) throw new Error(saved.error);
  const { id, date, startTime, endTime } = saved.shift;
  // Running totals that lag behind the journal.
  await updateShift({ id, date, startTime, endTime, totalSales: 20, totalDiscount: 0, totalAmountPaid: 20, totalStoreDebt: 0, totalCash: 20 });
  await insertCashMovement(String(id), "IN", 2000, "CHANGE");
  const [open] = await listShifts();
  let closed = false;
  render(
    <ShiftReportDialog open onClose={() => undefined} onCloseShift={() => (closed = true)} title="Shift Report" shift={open} texts={shiftReportTexts(i18n.t.bind(i18n))} />,
  );
  const close = screen.getByRole("button", { name: "Close Shift" });
  expect(close).toBeDisabled();
  await waitFor(() => expect(native.calls.some((c) => c.cmd === "fiscal_totals")).toBe(true));
  fireEvent.click(close);
  expect(cloud.requests.filter((r) => r.operation === "CloseShift")).toHaveLength(0);
  release();
  await waitFor(() => expect(close).toBeEnabled());
  fireEvent.click(close);
  await waitFor(() => expect(closed).toBe(true));
  const sent = cloud.requests.filter((r) => r.operation === "CloseShift").map((r) => JSON.parse(String(r.variables?.shift)));
  // The cash from sales alone: the cloud is sent the movements apart.
  expect(sent).toEqual([expect.objectContaining({ totalSales: 42, totalAmountPaid: 42, cashSales: 42 })]);
  expect(sent[0].cashMovements).toEqual([expect.objectContaining({ type: "IN", amount: 20 })]);
});
