// What a return or a refund takes back from the books: the day report's row
// and the open shift, by what was returned or paid back.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { resetLocalDatabaseForTests } from "../platform/db/database";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { cents, toCents } from "../platform/money";
import type { CreditNote } from "../fiscal/types";
import { listShifts, reportFigures, saveShift, type CashMovement } from "../shift";
import { addToDayReport, todaysDayReport } from "./dayReport";
import { onRefunded, submitProductReturn, type FollowUpContext } from "./followUps";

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

/** A shift whose running totals hold one sale of `total` paid in cash. */
async function shiftWithSale(total: number, discount: number) {
  const saved = await saveShift({ date: soldAt, startTime: "08:00", endTime: "", totalSales: total, totalDiscount: discount, totalAmountPaid: total, totalStoreDebt: 0, totalCash: total });
  if (!saved.success) throw new Error(saved.error);
  return saved.shift;
}

const inCents = (...units: (number | undefined)[]) => units.map((u) => toCents(u ?? 0));

type Row = { quantity: number; total: number; discountPrice: number };
type Sold = Row & { itemPrice: number; discount: number };
const FOUR: Sold = { quantity: 4, itemPrice: 5.75, discount: 8.7, total: 21, discountPrice: 2 };
const THREE: Sold = { quantity: 3, itemPrice: 3.5, discount: 4.76, total: 10, discountPrice: 0.5 };

// A customer return restocked without a credit note takes back only its quantity.
it.each<[string, Sold, number, Row[], number, number]>([
  // sold, returned, rows left, shift sales left, shift discount left
  ["1 of 4", FOUR, 1, [{ quantity: 3, total: 15.75, discountPrice: 1.5 }], 15.75, 1.5],
  ["2 of 4", FOUR, 2, [{ quantity: 2, total: 10.5, discountPrice: 1 }], 10.5, 1],
  ["4 of 4", FOUR, 4, [], 0, 0],
  // 10.00 over 3 units does not divide: 2 units take 6.67, and 3.33 stays.
  ["2 of 3, in whole cents", THREE, 2, [{ quantity: 1, total: 3.33, discountPrice: 0.17 }], 3.33, 0.17],
])("returning %s takes its share back from the day report's row and the shift", async (_name, sold, returned, rowsLeft, salesLeft, discountLeft) => {
  await addToDayReport("e-1", [{ productID: "p-1", productName: "Tea", categoryID: "c", barcode: "1", productItem: "", soldAt, ...sold }], sold.total, sold.total, "Ana");
  const ctx = {
    employeeId: "e-1",
    cashier: "Ana",
    shift: await shiftWithSale(sold.total, sold.discountPrice),
    createProductReturn: async () => ({ success: true }),
  } as unknown as FollowUpContext;
  await submitProductReturn(ctx, { productID: "p-1", saleID: "s-1", soldAt, returnType: "CUSTOMER_RETURN", reason: "OTHER", quantity: returned, stockAction: "RESTOCK", note: "" });
  expect((await todaysDayReport()).map(({ quantity, total, discountPrice }) => ({ quantity, total, discountPrice }))).toEqual(rowsLeft);
  const [shift] = await listShifts();
  expect(inCents(shift.totalSales, shift.totalDiscount, shift.totalAmountPaid, shift.totalCash)).toEqual(inCents(salesLeft, discountLeft, salesLeft, salesLeft));
});

it("a rounded cash refund takes total + rounding back from the shift and the day report; the drawer's cash goes down", async () => {
  // 10.03 refunded in cash is 10.05 handed back.
  const note: CreditNote = {
    seq: 9, number: "03-000009", originalTicketNo: "03-000004", originalSeq: 4, ts: soldAt,
    lines: [{ index: 0, originalIndex: 0, label: "Tea", productId: "p-1", quantityMilli: 1000, ttc: cents(1003), ht: cents(1003), vatBp: 0 }],
    vat: [{ vatBp: 0, baseHt: cents(1003), vat: cents(0) }], total: cents(1003), ht: cents(1003), tva: cents(0),
    payments: [{ method: "CASH", amount: cents(1005) }], rounding: cents(2), reason: "Wrong item", customer: null, duplicate: false, atk: null,
  };
  const float: CashMovement[] = [{ id: "m-1", shiftId: "1", type: "IN", amountCents: 5000, reason: "OPENING_FLOAT", createdAt: soldAt, synced: true }];
  const before = await shiftWithSale(20, 0);
  const ctx = { adminId: "biz-1", employeeId: "e-1", cashier: "Ana", shift: before, couponInfo: async () => undefined, t: (k: string) => k } as unknown as FollowUpContext;
  await onRefunded(ctx, note, false);
  const [after] = await listShifts();
  expect(inCents(after.totalSales, after.totalAmountPaid, after.totalCash)).toEqual([2000 - 1003, 2000 - 1005, 2000 - 1005]);
  const [row] = await todaysDayReport();
  expect(row).toMatchObject({ quantity: -1, total: -10.03, amountPaid: -10.05 });
  const [was, is] = [reportFigures(before, undefined, float), reportFigures(after, undefined, float)];
  expect([is.cashFromSales - was.cashFromSales, is.expected - was.expected]).toEqual([-1005, -1005]);
});
