import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { GraphqlError } from "../platform/cloud/client";
import { resetLocalDatabaseForTests, withDatabase } from "../platform/db/database";
import { cloudReceiptInfo, ONLINE_SALE_TIMEOUT_MS, queueSaleOffline, registerSaleOnline } from "./cloudSale";
import { toSaleInputs, type SaleLineLike } from "./saleInput";
import { enqueuePendingSale, flushPendingSales, listPendingSales, type NewPendingSale } from "./pendingSales";
import { afterCloudSale } from "./afterSale";
import type { CartLine } from "./draft";
import { addToDayReport, dayReportBySale, purgeOldDayReports, takeDayReportRow, todaysDayReport } from "./dayReport";
import { cents, toUnits } from "../platform/money";

let fake: FakeNative;
let cloud: FakeCloud;

beforeEach(() => {
  resetLocalDatabaseForTests();
  fake = installFakeNative({ ensure_db_file: () => "/data/marlune_sales.db", get_db_key: () => "01".repeat(32) });
  cloud = installFakeCloud();
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  cloud.uninstall();
  fake.uninstall();
});

const now = () => new Date().toISOString();
const cartLine = (over: Partial<SaleLineLike> = {}): SaleLineLike => ({
  lineId: "l-1",
  productID: "p-1",
  productName: "Coffee",
  categoryID: "  ",
  barcode: "123",
  productItem: "",
  quantity: 2,
  itemPrice: 5,
  total: 10,
  discount: 0,
  discountPrice: 0,
  soldAt: now(),
  vatRateBp: 1800,
  unit: "KG",
  itemType: "GOODS",
  ...over,
});

const body = (field: string, value: unknown) => ({ [field]: { body: JSON.stringify(value) } });

function queued(id: string): NewPendingSale {
  return {
    date: new Date(),
    sales: toSaleInputs([cartLine()]),
    amountPaid: 10,
    amountGiven: 10,
    storeDebt: false,
    clientName: "",
    selectedClient: null,
    paymentMethod: "CASH",
    cashAmount: 10,
    cardAmount: 0,
    clientSaleId: id,
  };
}

describe("sale inputs and the cloud's bill", () => {
  it("sends only SaleInput fields, a blank category as UNCATEGORIZED", () => {
    const [input] = toSaleInputs([cartLine()]);
    expect(Object.keys(input).sort()).toEqual(
      ["barcode", "categoryID", "discount", "discountPrice", "itemPrice", "productID", "productItem", "productName", "quantity", "soldAt", "total"].sort(),
    );
    expect(input.categoryID).toBe("UNCATEGORIZED");
  });

  // [case, VAT (cents) on 10.00 excl. VAT, the cloud's rounding (cents), method, card, paid, given, the bill]
  it.each([
    ["cash short of the total", 180, 0, "CASH", 0, 10, 20, { payments: [{ method: "CASH", amount: 1000 }, { method: "CREDIT", amount: 180 }], credit: 180, change: 1000 }],
    ["card counts the whole paid amount", 180, 0, "CARD", 0, 11.8, 0, { payments: [{ method: "CARD", amount: 1180 }], credit: 0, change: 0 }],
    ["split: the change is the cash given less the cash part", 180, 0, "SPLIT", 5, 11.8, 10, { payments: [{ method: "CASH", amount: 680 }, { method: "CARD", amount: 500 }], credit: 0, change: 320 }],
    ["on account with rounding: total + rounding − paid", 183, 2, "CASH", 0, 10, 10, { payments: [{ method: "CASH", amount: 1000 }, { method: "CREDIT", amount: 185 }], credit: 185, change: 0 }],
  ] as const)("%s", (_n, tva, rounding, method, card, paid, given, expected) => {
    const bill = cloudReceiptInfo(
      { receiptNo: "000001", vat: { ht: 1000, tva, rates: [{ rateBp: 1800, base: 1000, vat: tva }] }, rounding },
      { paymentMethod: method, cashAmount: paid - card, cardAmount: card },
      paid,
      given,
    );
    expect(bill).toMatchObject({ ticketNo: "000001", ht: 1000, tva, rounding, ...expected });
  });

  it("no bill without receipt number or VAT", () => {
    expect(cloudReceiptInfo({ vat: { ht: 1, tva: 0 } }, undefined, 1, 1)).toBeUndefined();
    expect(cloudReceiptInfo({ receiptNo: "1" }, undefined, 1, 1)).toBeUndefined();
  });
});

describe("online sale", () => {
  const sell = () => registerSaleOnline({ employeeId: "emp-1", sales: [cartLine()], amountPaid: 10, amountGiven: 10, storeDebt: false, clientName: "", selectedClient: null, sellerName: "Ana", clientSaleId: "sale-1" });

  it("writes the day report with the cloud's rates and answers the bill", async () => {
    cloud.on({
      RegisterSales: (v) => {
        expect(v).toMatchObject({ selectedClient: "", paymentMethod: "CASH", clientSaleId: "sale-1", branchID: null });
        expect(v).not.toHaveProperty("authenticated");
        return body("registerSales", { success: true, receiptNo: "000007", vat: { ht: 847, tva: 153, rates: [], lines: [800] }, rounding: 0 });
      },
    });
    const result = await sell();
    expect(result).toMatchObject({ success: true, bill: { ticketNo: "000007" } });
    const [row] = await todaysDayReport();
    expect(row).toMatchObject({ vatRateBp: 800, ticketNo: "000007", sellerName: "Ana", profileID: "emp-1" });
  });

  it.each([
    ["a network failure is a network error", () => Promise.reject(new TypeError("Failed to fetch")), { networkError: true, error: "WentWrong" }],
    ["a GraphQL error list is not", () => Promise.reject(new GraphqlError([{ message: "boom" }])), { networkError: false, error: "WentWrong" }],
    ["a refusal keeps its key", () => body("registerSales", { success: false, error: "NoOpenShift" }), { networkError: false, error: "NoOpenShift" }],
  ])("%s", async (_n, answer, expected) => {
    cloud.on({ RegisterSales: answer as () => unknown });
    expect(await sell()).toMatchObject({ success: false, ...expected });
    expect(await todaysDayReport()).toEqual([]);
  });

  it("a cloud that never answers counts as a network failure after the time-out", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    cloud.on({ RegisterSales: () => new Promise(() => undefined) });
    const pending = sell();
    await vi.advanceTimersByTimeAsync(ONLINE_SALE_TIMEOUT_MS);
    expect(await pending).toMatchObject({ success: false, networkError: true, error: "WentWrong" });
  });
});

describe("offline queue", () => {
  it("queues without a client as NULL and gives each row one clientSaleId for good", async () => {
    expect(await queueSaleOffline({ employeeId: "emp-1", sales: [cartLine()], date: new Date(), amountPaid: 10, amountGiven: 10, storeDebt: false, clientName: "", selectedClient: null, sellerName: "Ana", clientSaleId: "" })).toEqual({});
    const [first] = await listPendingSales();
    expect(first.selectedClient).toBeNull();
    expect(first.clientSaleId).toMatch(/[0-9a-f-]{36}/);
    await withDatabase((db) => db.execute("UPDATE pending_sales SET clientSaleId = NULL"));
    const [second] = await listPendingSales();
    const [third] = await listPendingSales();
    expect(second.clientSaleId).toBe(third.clientSaleId);
    expect(await todaysDayReport()).toHaveLength(1);
  });

  it("uploads a queued sale with its own amounts: 20.00 given for 12.32 paid", async () => {
    await enqueuePendingSale({ ...queued("given"), amountPaid: 12.32, amountGiven: 20, cashAmount: 12.32 });
    let uploaded: Record<string, unknown>[] = [];
    cloud.on({
      RegisterOfflineSales: (v) => {
        uploaded = JSON.parse(String(v.salesList)) as Record<string, unknown>[];
        return body("registerOfflineSales", { success: true });
      },
    });
    expect(await flushPendingSales()).toEqual({ success: true, hasLocalSales: false });
    expect(uploaded).toHaveLength(1);
    expect(uploaded[0]).toMatchObject({ clientSaleId: "given", amountPaid: 12.32, amountGiven: 20, cashAmount: 12.32, cardAmount: 0 });
  });

  it("deletes only what the cloud confirmed, keeps the rest with its id", async () => {
    for (const id of ["a", "b", "c"]) await enqueuePendingSale(queued(id));
    const ids = (await listPendingSales()).map((s) => s.id);
    cloud.on({
      RegisterOfflineSales: (v) => {
        const list = JSON.parse(String(v.salesList)) as { id: number; clientSaleId: string }[];
        expect(list.map((s) => s.clientSaleId)).toEqual(["a", "b", "c"]);
        return body("registerOfflineSales", { success: true, results: list.map((s, i) => ({ id: s.id, success: i !== 1 })) });
      },
    });
    expect(await flushPendingSales()).toEqual({ success: true, hasLocalSales: true });
    expect((await listPendingSales()).map((s) => [s.id, s.clientSaleId])).toEqual([[ids[1], "b"]]);
  });

  it.each([
    ["a refusal", () => body("registerOfflineSales", { success: false, error: "Expired" }), { error: "Expired", success: false, hasLocalSales: true }],
    ["a network failure", () => Promise.reject(new TypeError("offline")), { error: "WentWrong", success: false, hasLocalSales: true }],
    ["an answer with neither a success flag nor per-sale results", () => body("registerOfflineSales", {}), { error: "WentWrong", success: false, hasLocalSales: true }],
  ])("%s deletes nothing", async (_n, answer, expected) => {
    await enqueuePendingSale(queued("a"));
    cloud.on({ RegisterOfflineSales: answer as () => unknown });
    expect(await flushPendingSales()).toEqual(expected);
    expect(await listPendingSales()).toHaveLength(1);
  });

  it("an empty queue answers NoSales; two flushes started together upload once; a sale queued mid-flush stays", async () => {
    expect(await flushPendingSales()).toEqual({ error: "NoSales", success: false, hasLocalSales: false });
    await enqueuePendingSale(queued("a"));
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    cloud.on({
      RegisterOfflineSales: async (v) => {
        await gate;
        const list = JSON.parse(String(v.salesList)) as { id: number }[];
        return body("registerOfflineSales", { success: true, results: list.map((s) => ({ id: s.id, success: true })) });
      },
    });
    const one = flushPendingSales();
    const two = flushPendingSales();
    await vi.waitFor(() => expect(cloud.requests).toHaveLength(1));
    await enqueuePendingSale(queued("late"));
    release();
    expect(await one).toEqual({ success: true, hasLocalSales: true });
    expect(await two).toBe(await one);
    expect(cloud.requests).toHaveLength(1);
    expect((await listPendingSales()).map((s) => s.clientSaleId)).toEqual(["late"]);
  });

  it.each([
    ["confirmed by id", (run: { id: number }[], late: number) => ({ success: true, results: [...run, { id: late }].map((r) => ({ id: r.id, success: true })) })],
    ["accepted whole", () => ({ success: true })],
  ])("a flush %s deletes only the rows of its own run; one queued meanwhile stays", async (_name, answer) => {
    await enqueuePendingSale(queued("a"));
    cloud.on({
      RegisterOfflineSales: async (v) => {
        const run = JSON.parse(String(v.salesList)) as { id: number }[];
        await enqueuePendingSale(queued("late"));
        const late = (await listPendingSales()).find((s) => s.clientSaleId === "late")!.id;
        return body("registerOfflineSales", answer(run, late));
      },
    });
    expect(await flushPendingSales()).toEqual({ success: true, hasLocalSales: true });
    expect((await listPendingSales()).map((s) => s.clientSaleId)).toEqual(["late"]);
  });
});

describe("day report", () => {
  it("writes a sale's rows with one salesheet, or none when an insert fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await addToDayReport("emp-1", [cartLine(), cartLine({ productID: "p-2" }), cartLine({ productID: "p-3" })], 30, 50, "Ana", {
      ticketNo: "01-000001", vat: [], ht: 0, tva: 0, credit: 0, change: 0, payments: [], rounding: 0,
    });
    const { reports } = await dayReportBySale();
    expect(reports).toHaveLength(1);
    expect(new Set(reports[0].map((r) => r.fiscal)).size).toBe(1);
    expect(reports[0].every((r) => r.amountPaid === 30 && r.amountGiven === 50)).toBe(true);

    // A second line with the same row id fails its insert: nothing of that sale stays.
    const ids = ["sheet", "dup", "dup"];
    vi.spyOn(crypto, "randomUUID").mockImplementation(() => ids.shift() as `${string}-${string}-${string}-${string}-${string}`);
    await addToDayReport("emp-1", [cartLine({ productID: "r1" }), cartLine({ productID: "r2" })], 1, 1, "Ana");
    expect((await todaysDayReport()).map((r) => r.productID)).toEqual(["p-1", "p-2", "p-3"]);
  });

  it("purges rows of earlier days under a fixed clock", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 16, 9, 0, 0));
    const yesterdayLate = new Date(2026, 11, 15, 23, 59, 0).toISOString();
    await addToDayReport("e", [cartLine({ soldAt: yesterdayLate }), cartLine({ productID: "today", soldAt: new Date().toISOString() })], 1, 1, "Ana");
    expect((await todaysDayReport()).map((r) => r.productID)).toEqual(["today"]);
    await purgeOldDayReports();
    const all = await withDatabase((db) => db.select<{ productID: string }>("SELECT productID FROM daily_reports"));
    expect(all.map((r) => r.productID)).toEqual(["today"]);
  });

  it("a partial return reduces its row by the returned share; a whole return removes it", async () => {
    const soldAt = now();
    await addToDayReport("e", [cartLine({ soldAt, quantity: 4, total: 20, discountPrice: 2 })], 20, 20, "Ana");
    expect(await takeDayReportRow("p-1", soldAt, 1)).toEqual({ total: 5, discountPrice: 0.5 });
    expect(await todaysDayReport()).toEqual([expect.objectContaining({ quantity: 3, total: 15, discountPrice: 1.5 })]);
    expect(await takeDayReportRow("p-1", soldAt)).toEqual({ total: 15, discountPrice: 1.5 });
    expect(await todaysDayReport()).toEqual([]);
    expect(await takeDayReportRow(undefined, soldAt)).toBeUndefined();
  });
});

describe("after a cloud sale", () => {
  it.each([
    // A sale the online call or the queue already wrote in the day report is not written again.
    ["a sale already in the day report, paid in cash and card", true, false, cents(1200), cents(400), { totalStoreDebt: cents(0), totalCash: cents(800) }, 0],
    ["an approved sale on account, its shortfall owed", false, true, cents(600), cents(0), { totalStoreDebt: cents(600), totalCash: cents(600) }, 1],
  ] as const)("%s: day report, shift totals apart from the journal's, new cart, then the receipt", async (_n, booked, storeDebt, paid, card, owed, rows) => {
    const steps: string[] = [];
    const shiftAdds: unknown[] = [];
    const line = cartLine({ discountPrice: 0.5, total: 12, itemPrice: 6.25 }) as CartLine;
    await afterCloudSale(
      {
        addToShift: async (add, offJournal) => {
          steps.push(`shift:${String(offJournal)}`);
          shiftAdds.push(add);
        },
        clear: () => steps.push("clear"),
        print: (r) => steps.push(`print:${r.total}/${r.amountPaid}/${String(r.storeDebt)}`),
      },
      { employeeId: "e-1", cashier: "Ana", lines: [line], receiptLines: [line], total: cents(1200), paid, given: paid, card, storeDebt, clientName: "", selectedClient: null, booked },
    );
    expect(steps).toEqual(["shift:true", "clear", `print:12/${toUnits(paid)}/${String(storeDebt)}`]);
    expect(shiftAdds).toEqual([{ totalSales: cents(1200), totalDiscount: cents(50), totalAmountPaid: paid, ...owed }]);
    expect(await todaysDayReport()).toHaveLength(rows);
  });
});
