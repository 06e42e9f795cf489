// A customer return restocked without a credit note takes back only its
// quantity: from the day report's row and from the open shift.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { resetLocalDatabaseForTests } from "../platform/db/database";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { listShifts, saveShift } from "../shift";
import { addToDayReport, todaysDayReport } from "./dayReport";
import { submitProductReturn, type FollowUpContext } from "./followUps";

let native: FakeNative;
beforeEach(() => {
  resetLocalDatabaseForTests();
  native = installFakeNative({ ensure_db_file: () => "/data/marlune_sales.db", get_db_key: () => "01".repeat(32) });
});
afterEach(() => {
  native.uninstall();
  vi.restoreAllMocks();
});

const soldAt = new Date().toISOString();

it.each<[number, { quantity: number; total: number; discountPrice: number }[], number, number]>([
  // returned, rows left, shift sales left, shift discount left
  [1, [{ quantity: 3, total: 15.75, discountPrice: 1.5 }], 15.75, 1.5],
  [2, [{ quantity: 2, total: 10.5, discountPrice: 1 }], 10.5, 1],
  [4, [], 0, 0],
])("returning %i of 4 leaves %j in the day report", async (returned, rowsLeft, salesLeft, discountLeft) => {
  await addToDayReport("e-1", [{ productID: "p-1", productName: "Tea", categoryID: "c", barcode: "1", productItem: "", quantity: 4, itemPrice: 5.75, total: 21, discount: 8.7, discountPrice: 2, soldAt }], 21, 21, "Ana");
  const saved = await saveShift({ date: soldAt, startTime: "08:00", endTime: "", totalSales: 21, totalDiscount: 2, totalAmountPaid: 21, totalStoreDebt: 0, totalCash: 21 });
  if (!saved.success) throw new Error(saved.error);
  const ctx = {
    employeeId: "e-1",
    cashier: "Ana",
    shift: saved.shift,
    createProductReturn: async () => ({ success: true }),
  } as unknown as FollowUpContext;
  await submitProductReturn(ctx, { productID: "p-1", saleID: "s-1", soldAt, returnType: "CUSTOMER_RETURN", reason: "OTHER", quantity: returned, stockAction: "RESTOCK", note: "" });
  expect((await todaysDayReport()).map(({ quantity, total, discountPrice }) => ({ quantity, total, discountPrice }))).toEqual(rowsLeft);
  const [shift] = await listShifts();
  expect([shift.totalSales, shift.totalDiscount, shift.totalAmountPaid, shift.totalCash]).toEqual([salesLeft, discountLeft, salesLeft, salesLeft]);
});
