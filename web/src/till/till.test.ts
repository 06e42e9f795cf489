import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { handlePushMessage, connectPushChannel, resetPushChannelForTests, RECONNECT_MS } from "./push";
import { makeStore, saveProductsList, store } from "../platform/store";
import { saveEmployees } from "../staff/db";
import { resetLocalDatabaseForTests, withDatabase } from "../platform/db/database";
import { installFakeSession } from "../identity/testing";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { listShifts, SHIFT_CLOSED_EVENT as SHIFT_CLOSED_REMOTELY, writeCloudLink } from "../shift";
import { employeeOfPin, pinDigitOfKey } from "./pin";
import { wipeLocalData } from "./wipe";
import type { Employee } from "../staff/db";

let fake: FakeNative;

beforeEach(() => {
  resetLocalDatabaseForTests();
  fake = installFakeNative({ ensure_db_file: () => "/data/marlune_sales.db", get_db_key: () => "01".repeat(32) });
});

afterEach(() => {
  resetPushChannelForTests();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  fake.uninstall();
});

describe("PIN", () => {
  it.each<[Partial<KeyboardEvent>, string | undefined]>([
    [{ key: "7", code: "Digit7" }, "7"],
    [{ key: "&", code: "Digit1" }, "1"],
    [{ key: "End", code: "Numpad1" }, "1"],
    [{ key: "a", code: "KeyA" }, undefined],
    [{ key: "12", code: "" }, undefined],
    [{ key: "Enter", code: "NumpadEnter" }, undefined],
  ])("key %o gives %s", (event, digit) => {
    expect(pinDigitOfKey(event as KeyboardEvent)).toBe(digit);
  });

  const staff = [
    { employeeID: "a", securityCode: 1234 },
    { employeeID: "b", securityCode: "54321" },
    { employeeID: "c", securityCode: 12345 },
  ] as unknown as Employee[];

  it.each([
    ["01234", undefined],
    ["54321", "b"],
    ["12345", "c"],
    ["00000", undefined],
  ])("digits %s log in %s", (digits, id) => {
    expect(employeeOfPin(staff, digits)?.employeeID).toBe(id);
  });
});

class FakeSocket {
  static opened: FakeSocket[] = [];
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  readyState = 0;
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.opened.push(this);
  }
  close() {
    this.readyState = 3;
    this.onclose?.();
  }
}

describe("push channel", () => {
  beforeEach(() => {
    FakeSocket.opened = [];
    vi.stubGlobal("WebSocket", FakeSocket);
    installFakeSession({ userId: "sub-1", attributes: { sub: "sub-1" } });
  });

  it("puts the token in the address, never in a log, and reconnects 2 s after a close", async () => {
    vi.useFakeTimers();
    const store = makeStore();
    await connectPushChannel(store.dispatch);
    expect(FakeSocket.opened).toHaveLength(1);
    const first = FakeSocket.opened[0];
    expect(first.url).toMatch(/\?token=.+/);
    await connectPushChannel(store.dispatch);
    expect(FakeSocket.opened).toHaveLength(1);

    first.onerror?.(new Event("error"));
    await vi.advanceTimersByTimeAsync(RECONNECT_MS - 1);
    expect(FakeSocket.opened).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(FakeSocket.opened).toHaveLength(2));
    expect(fake.logs.map((l) => l.message).join("\n")).toContain("error on websocket");
    expect(fake.logs.some((l) => l.message.includes("token="))).toBe(false);
  });

  it("closes the shift for this account's SHIFT_CLOSED only", async () => {
    const store = makeStore();
    await withDatabase((db) =>
      db.execute("INSERT INTO shift (date, startTime, endTime, totalSales, totalDiscount, totalAmountPaid, totalStoreDebt) VALUES ('d', 's', 'e', 0, 0, 0, 0)"),
    );
    const seen = vi.fn();
    window.addEventListener(SHIFT_CLOSED_REMOTELY, seen);
    await handlePushMessage(store.dispatch, JSON.stringify({ type: "SHIFT_CLOSED", data: { shiftID: "x", profileID: "someone-else" } }), "sub-1");
    expect(seen).not.toHaveBeenCalled();
    await handlePushMessage(store.dispatch, JSON.stringify({ type: "SHIFT_CLOSED", data: { shiftID: "x", profileID: "sub-1" } }), "sub-1");
    expect(seen).toHaveBeenCalledTimes(1);
    await expect(withDatabase((db) => db.select("SELECT * FROM shift"))).resolves.toEqual([]);
    window.removeEventListener(SHIFT_CLOSED_REMOTELY, seen);
  });

  it.each<[string, Record<string, unknown>, string | undefined, boolean]>([
    ["another shift of the same profile, on a linked till", { shiftID: "cloud-other", profileID: "sub-1" }, "sub-1", true],
    ["no profile, on a till with no link and no known account", { shiftID: "x" }, undefined, false],
  ])("SHIFT_CLOSED for %s closes nothing", async (_name, data, sub, linked) => {
    await withDatabase((db) =>
      db.execute("INSERT INTO shift (date, startTime, endTime, totalSales, totalDiscount, totalAmountPaid, totalStoreDebt) VALUES ('d', 's', 'e', 0, 0, 0, 0)"),
    );
    const [open] = await listShifts();
    if (linked) writeCloudLink(String(open.id), "cloud-9");
    const seen = vi.fn();
    window.addEventListener(SHIFT_CLOSED_REMOTELY, seen);
    await handlePushMessage(makeStore().dispatch, JSON.stringify({ type: "SHIFT_CLOSED", data }), sub);
    window.removeEventListener(SHIFT_CLOSED_REMOTELY, seen);
    expect(seen).not.toHaveBeenCalled();
    expect(await listShifts()).toHaveLength(1);
  });

  it("keeps NEW_PRODUCT of another branch out, and rejects a text that is not JSON", async () => {
    localStorage.setItem("marlune.selectedBranch", JSON.stringify({ branchID: "b-1", name: "One" }));
    const store = makeStore();
    const record = (branchID: string, productID: string) => ({ product: { productID, name: productID, branchID, price: 1 }, productItems: [] });
    await handlePushMessage(store.dispatch, JSON.stringify({ type: "NEW_PRODUCT", data: { products: [record("b-2", "p-2")] } }), "s");
    expect(store.getState().productsList.products).toEqual([]);
    await handlePushMessage(store.dispatch, JSON.stringify({ type: "NEW_PRODUCT", data: { products: [record("b-1", "p-1")] } }), "s");
    expect(store.getState().productsList.products.map((p) => p.productID)).toEqual(["p-1"]);
    await expect(handlePushMessage(store.dispatch, "not json", "s")).rejects.toThrow();
  });
});

describe("wipeLocalData", () => {
  it("removes the account's data and keeps the till's settings", async () => {
    const kept = ["marlune.language", "marlune.fiscalConfig", "marlune.printerPrompted", "marlune.cloudShift", "marlune.heldSales", "marlune.taxProfile.biz"];
    for (const key of [...kept, "marlune.adminId", "marlune.selectedBranch", "marlune.branches"]) localStorage.setItem(key, "x");
    const tables = ["employees", "products", "product_items", "daily_reports", "pending_sales", "business_details", "shift", "cash_movements"];
    await withDatabase(async (db) => {
      await db.execute("INSERT INTO shift (date, startTime, endTime, totalSales, totalDiscount, totalAmountPaid, totalStoreDebt) VALUES ('d', 's', 'e', 0, 0, 0, 0)");
      await db.execute("INSERT INTO pending_sales (date, sales, amountPaid, amountGiven, storeDebt, clientName) VALUES ('d', '[]', 1, 1, 0, '')");
    });
    await saveEmployees([{ employeeID: "e", managerID: "m", adminID: "a", branchID: "b", firstname: "A", lastname: "B", securityCode: 12345 } as Employee]);
    store.dispatch(saveProductsList({ products: [] }));
    await wipeLocalData();
    expect(["marlune.adminId", "marlune.selectedBranch", "marlune.branches"].map((k) => localStorage.getItem(k))).toEqual([null, null, null]);
    expect(kept.map((k) => localStorage.getItem(k))).toEqual(kept.map(() => "x"));
    for (const table of tables) {
      await expect(withDatabase((db) => db.select(`SELECT * FROM ${table}`))).resolves.toEqual([]);
    }
    expect(store.getState().productsList.products).toEqual([]);
  });
});
