// A till registered in the middle of a shift: the report counts the cloud-road
// sales made before the registration beside the journal's.
import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import "../platform/i18n";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { resetLocalDatabaseForTests } from "../platform/db/database";
import { installFakeSession } from "../identity/testing";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { OFF_JOURNAL_KEY } from "./offJournal";
import { ShiftReportDialog, shiftReportTexts } from "./ShiftReportDialog";
import { closeShiftLocally, listShifts, saveShift, updateShift } from "./shifts";
import { addCashMovement } from "./shiftCloud";
import { i18n } from "../platform/i18n";

let native: FakeNative;
let cloud: FakeCloud;
const journaled = { sales: 1, refunds: 0, salesTotal: 1850, refundedTotal: 0, netTotal: 1850, discount: 0, cash: 1850, card: 0, credit: 0, rounding: 0, vat: [] };
let journal = journaled;
beforeEach(() => {
  journal = journaled;
  resetLocalDatabaseForTests();
  localStorage.clear();
  native = installFakeNative({
    ensure_db_file: () => "/data/marlune_sales.db",
    get_db_key: () => "01".repeat(32),
    fiscal_status: () => ({ registered: true, tillId: "t", tillNumber: 1, lastSeq: 1, ackedSeq: 0, pending: 0 }),
    fiscal_totals: () => journal,
  });
  cloud = installFakeCloud();
  installFakeSession({ userId: "u-1", attributes: { sub: "u-1", "custom:adminID": "biz-1" } });
});
afterEach(() => {
  cloud.uninstall();
  native.uninstall();
});

async function openShiftRecord() {
  const saved = await saveShift({ date: new Date().toISOString(), startTime: "", endTime: "", totalSales: 0, totalDiscount: 0, totalAmountPaid: 0, totalStoreDebt: 0 });
  if (!saved.success) throw new Error(saved.error);
  return saved.shift;
}

async function showReport() {
  const [open] = await listShifts();
  render(<ShiftReportDialog open onClose={() => undefined} onCloseShift={() => undefined} title="Shift Report" shift={open} texts={shiftReportTexts(i18n.t.bind(i18n))} />);
  await screen.findByText("Totals from this till's signed journal.");
  return (label: string) => screen.getByText(label).nextElementSibling?.textContent;
}

it("a shift with cloud sales before the registration and a journaled sale after reports all of them", async () => {
  const shift = await openShiftRecord();
  await addCashMovement(String(shift.id), "IN", 5000, "OPENING_FLOAT");
  const keys = { id: shift.id, date: shift.date, startTime: shift.startTime, endTime: shift.endTime };
  // Two sales on the cloud road, then, registered, one on the journal.
  await updateShift({ ...keys, totalSales: 20, totalDiscount: 1, totalAmountPaid: 20, totalStoreDebt: 0, totalCash: 20 }, { offJournal: true });
  await updateShift({ ...keys, totalSales: 19.96, totalDiscount: 0, totalAmountPaid: 19.96, totalStoreDebt: 0, totalCash: 9.96 }, { offJournal: true });
  await updateShift({ ...keys, totalSales: 18.5, totalDiscount: 0, totalAmountPaid: 18.5, totalStoreDebt: 0, totalCash: 18.5 });
  const figure = await showReport();
  await waitFor(() => expect(figure("Total Sales")).toBe("58.46"));
  expect(figure("Total Discount")).toBe("1.00");
  expect(figure("Total Amount Paid")).toBe("58.46");
  expect(figure("Cash from sales")).toBe("48.46");
  expect(figure("Expected in drawer")).toBe("98.46");
  await closeShiftLocally();
  expect(localStorage.getItem(OFF_JOURNAL_KEY)).toBeNull();
});

it("the store debt on a registered till is the journal's credit plus the cloud road's debt", async () => {
  // 18.50 journaled with 5.00 on account; 10.00 on the cloud road with 3.00 on account.
  journal = { ...journaled, cash: 1350, credit: 500 };
  const shift = await openShiftRecord();
  await updateShift({ id: shift.id, date: shift.date, startTime: shift.startTime, endTime: shift.endTime, totalSales: 10, totalDiscount: 0, totalAmountPaid: 7, totalStoreDebt: 3, totalCash: 7 }, { offJournal: true });
  const figure = await showReport();
  await waitFor(() => expect(figure("Total Store Debt")).toBe("8.00"));
  expect(figure("Total Sales")).toBe("28.50");
  expect(figure("Total Amount Paid")).toBe("20.50");
});
