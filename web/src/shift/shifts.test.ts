import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { resetLocalDatabaseForTests, withDatabase } from "../platform/db/database";
import { closeShiftLocally, listMovements, listShifts, parseCashAmount, saveShift, updateShift, type ShiftRecord } from "./shifts";
import { addCashMovement, closeShiftLocallyFromRemote, reconcileShiftWithCloud, SHIFT_CLOSED_EVENT, syncCashMovements, writeCloudLink } from "./shiftCloud";
import { fromTs } from "./shiftTotals";
import { reportFigures } from "./ShiftReportDialog";
import { pickHour } from "./TimePicker";
import { earliestEnd, endTimeValid } from "./OpenShiftDialog";

// Local times matter here: run them away from UTC.
process.env.TZ = "Europe/Belgrade";

let fake: FakeNative;
let cloud: FakeCloud;

beforeEach(() => {
  resetLocalDatabaseForTests();
  fake = installFakeNative({ ensure_db_file: () => "/data/marlune_sales.db", get_db_key: () => "01".repeat(32) });
  cloud = installFakeCloud();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  cloud.uninstall();
  fake.uninstall();
});

const blank: ShiftRecord = { date: "2026-12-16T08:00:00.000Z", startTime: "09:00", endTime: "", totalSales: 0, totalDiscount: 0, totalAmountPaid: 0, totalStoreDebt: 0 };

async function openShift(): Promise<ShiftRecord> {
  const saved = await saveShift(blank);
  if (!saved.success) throw new Error(saved.error);
  return saved.shift;
}

const body = (field: string, value: unknown) => ({ [field]: { body: JSON.stringify(value) } });

describe("local shift storage", () => {
  it("saves a shift with its new id and adds amounts by numeric or text id", async () => {
    const shift = await openShift();
    expect(shift.id).toBe("1");
    const add = { ...blank, totalSales: 12.5, totalDiscount: 1, totalAmountPaid: 11.5, totalStoreDebt: 0, totalCash: 11.5 };
    await updateShift({ ...add, id: " 1 " });
    await updateShift({ ...add, id: "1" });
    const [row] = await listShifts();
    expect(row).toMatchObject({ totalSales: 25, totalDiscount: 2, totalAmountPaid: 23, totalCash: 23 });
    await expect(updateShift({ ...add, id: "  " })).rejects.toThrow("updateShift: missing id");
  });

  it("closing removes the day report, the movements and the shift", async () => {
    const shift = await openShift();
    await addCashMovement(String(shift.id), "IN", 500, "OPENING_FLOAT");
    await withDatabase((db) => db.execute("INSERT INTO daily_reports (saleID, salesheetID, soldAt) VALUES ('a', 's', 'x')"));
    await closeShiftLocally();
    const counts = await withDatabase((db) =>
      db.select<{ n: number }>("SELECT (SELECT COUNT(*) FROM daily_reports) + (SELECT COUNT(*) FROM cash_movements) + (SELECT COUNT(*) FROM shift) AS n"),
    );
    expect(counts[0].n).toBe(0);
  });

  it.each([
    ["10000000.00", 1_000_000_000],
    ["10000000.01", undefined],
    [" 1,5 ", 150],
    ["0", undefined],
    ["-3", undefined],
    ["abc", undefined],
    ["", undefined],
  ])("amount %j is %s cents", (typed, cents) => expect(parseCashAmount(typed)).toBe(cents));
});

describe("movement upload", () => {
  it("waits for the cloud link, then sends every unsent movement once, in order", async () => {
    const shift = await openShift();
    cloud.on({ RecordCashMovement: () => body("recordCashMovement", { success: true }) });
    await addCashMovement(String(shift.id), "IN", 1000, "OPENING_FLOAT", "  float ", " Ana ");
    await addCashMovement(String(shift.id), "OUT", 250, "EXPENSE");
    await syncCashMovements();
    expect(cloud.requests).toHaveLength(0);
    writeCloudLink(String(shift.id), "cloud-9");
    await syncCashMovements();
    const sent = cloud.requests.map((r) => JSON.parse(String(r.variables?.movement)));
    expect(sent).toEqual([
      expect.objectContaining({ type: "IN", amount: 10, reason: "OPENING_FLOAT", note: "float", createdByName: "Ana", shiftID: "cloud-9" }),
      expect.objectContaining({ type: "OUT", amount: 2.5, note: null, createdByName: null, shiftID: "cloud-9" }),
    ]);
    expect((await listMovements(String(shift.id))).every((m) => m.synced)).toBe(true);
  });

  it.each([
    ["NoOpenShift", false],
    ["Boom", true],
  ])("stops at the first failure (%s; logged: %s)", async (error, logged) => {
    const shift = await openShift();
    for (const [i, c] of [100, 200, 300].entries()) {
      await withDatabase((db) =>
        db.execute("INSERT INTO cash_movements (id, shiftId, type, amountCents, reason, createdAt, synced) VALUES (?, ?, 'IN', ?, 'OTHER', ?, 0)", [
          `m${i}`,
          String(shift.id),
          c,
          `2026-12-16T08:0${i}:00.000Z`,
        ]),
      );
    }
    writeCloudLink(String(shift.id), "cloud-9");
    let n = 0;
    cloud.on({
      RecordCashMovement: () => {
        n += 1;
        return body("recordCashMovement", n === 2 ? { success: false, error } : { success: true });
      },
    });
    await syncCashMovements();
    expect(cloud.requests).toHaveLength(2);
    expect((await listMovements(String(shift.id))).map((m) => m.synced)).toEqual([true, false, false]);
    await vi.waitFor(() => expect(fake.logs.some((l) => l.message.startsWith("cash movement not sent"))).toBe(logged));
  });

  it("runs once at a time and exactly five passes", async () => {
    const shift = await openShift();
    writeCloudLink(String(shift.id), "cloud-9");
    // Each send adds another unsent movement: only five passes run.
    cloud.on({
      RecordCashMovement: async () => {
        await withDatabase((db) =>
          db.execute("INSERT INTO cash_movements (id, shiftId, type, amountCents, reason, createdAt, synced) VALUES (?, ?, 'IN', 1, 'OTHER', ?, 0)", [
            crypto.randomUUID(),
            String(shift.id),
            new Date().toISOString(),
          ]),
        );
        return body("recordCashMovement", { success: true });
      },
    });
    await addCashMovement(String(shift.id), "IN", 100, "OTHER");
    // The upload that addCashMovement started itself: calls meanwhile answer that run.
    const run = syncCashMovements();
    expect(syncCashMovements()).toBe(run);
    await run;
    expect(cloud.requests).toHaveLength(5);
  });
});

describe("remote close and reconcile", () => {
  it("closes once, drops the link and raises the page event", async () => {
    const shift = await openShift();
    writeCloudLink(String(shift.id), "cloud-9");
    const seen: unknown[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener(SHIFT_CLOSED_EVENT, listener);
    await Promise.all([closeShiftLocallyFromRemote({ shiftID: "cloud-9" }), closeShiftLocallyFromRemote({ shiftID: "cloud-9" })]);
    await closeShiftLocallyFromRemote({ shiftID: "cloud-9" });
    window.removeEventListener(SHIFT_CLOSED_EVENT, listener);
    expect(seen).toEqual([{ shiftID: "cloud-9" }]);
    expect(await listShifts()).toEqual([]);
    expect(localStorage.getItem("marlune.cloudShift")).toBeNull();
  });

  it("reconcile asks only with a link and closes on CLOSED", async () => {
    await reconcileShiftWithCloud();
    expect(cloud.requests).toHaveLength(0);
    const shift = await openShift();
    writeCloudLink(String(shift.id), "cloud-9");
    cloud.on({ GetShiftStatus: (v) => ({ getShift: { shiftID: v.shiftID, status: "CLOSED" } }) });
    await reconcileShiftWithCloud();
    expect(await listShifts()).toEqual([]);
  });
});

describe("times and figures", () => {
  it("fromTs is the local start time on the shift's day, in the journal's form", () => {
    expect(fromTs({ date: "2026-12-16T06:30:15.123Z", startTime: "08:05" })).toBe("2026-12-16T07:05:00Z");
    expect(fromTs({ date: "2026-12-16T06:30:15.123Z", startTime: "" })).toBe("2026-12-16T06:30:15Z");
    expect(fromTs({ date: "garbage", startTime: "08:00" })).toBeUndefined();
  });

  it("the report takes the journal's figures when there are any", () => {
    const shift = { ...blank, totalSales: 50, totalCash: 30.5 };
    const moves = [
      { type: "IN", amountCents: 1000 },
      { type: "OUT", amountCents: 250 },
    ] as never[];
    expect(reportFigures(shift, undefined, moves)).toMatchObject({ totalSales: 5000, cashFromSales: 3050, expected: 3800 });
    const journal = { netTotal: 9000, discount: 10, cash: 4000, card: 5000, credit: 0 } as never;
    expect(reportFigures(shift, journal, moves)).toMatchObject({ totalSales: 9000, totalAmountPaid: 9000, cashFromSales: 4000, expected: 4750 });
  });

  it("time picking: a bound of 10:57 makes hour 10 pick 57; end times need 10 minutes", () => {
    expect(pickHour(10, undefined, 10 * 60 + 57)).toBe(10 * 60 + 57);
    expect(pickHour(10, 30, 10 * 60 + 52)).toBe(10 * 60 + 55);
    expect(pickHour(11, 5, 10 * 60 + 57)).toBe(11 * 60 + 5);
    const late = new Date(2026, 11, 16, 23, 55, 30);
    expect(endTimeValid("23:59", late)).toBe(false);
    expect(endTimeValid("00:10", late)).toBe(false);
    expect(earliestEnd(new Date(2026, 11, 16, 10, 47, 1))).toBe("10:58");
    expect(endTimeValid("10:58", new Date(2026, 11, 16, 10, 47, 59))).toBe(true);
  });
});
