import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sql } from "../native";
import { installFakeNative, type FakeNative } from "../native/testing";
import { hasLocalTables, resetLocalDatabaseForTests, withDatabase, type Database } from "./database";
import { CREATE_PENDING_SALES, CREATE_PRODUCTS, STEP_1_TABLES } from "./schema";

const KEY = "ab".repeat(32);
const PATH = "/data/com.marlune-sales/marlune_sales/marlune_sales.db";
const CONN = `sqlite:${KEY}:${PATH}`;

let fake: FakeNative;

beforeEach(() => {
  resetLocalDatabaseForTests();
  fake = installFakeNative({ ensure_db_file: () => PATH, get_db_key: () => KEY });
});

afterEach(() => {
  vi.useRealTimers();
  fake.uninstall();
});

const tables = (db: Database) =>
  db.select<{ name: string }>("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
const columns = async (db: Database, table: string) =>
  (await db.select<{ name: string }>(`PRAGMA table_info(${table})`)).map((c) => c.name);
const version = async (db: Database) => (await db.select<{ user_version: number }>("PRAGMA user_version"))[0].user_version;

/** A file left by an older till: the database exists before this page opens it. */
async function existingFile(statements: string[]) {
  const alias = await sql.load(CONN, []);
  for (const s of statements) fake.database(alias).run(s);
}

describe("opening and migrations", () => {
  it("creates the eight tables of version 2 on a fresh file, asking path then key once", async () => {
    expect(await hasLocalTables()).toBe(true);
    const { names, v, shift } = await withDatabase(async (db) => ({
      names: (await tables(db)).map((t) => t.name),
      v: await version(db),
      shift: await columns(db, "shift"),
    }));
    expect(names).toEqual([
      "business_details",
      "cash_movements",
      "daily_reports",
      "employees",
      "pending_sales",
      "product_items",
      "products",
      "shift",
    ]);
    expect(v).toBe(2);
    expect(shift).toContain("totalCash");
    expect(fake.calls.map((c) => c.cmd)).toEqual(["ensure_db_file", "get_db_key"]);
  });

  it("brings a version-1 file to version 2, back-filling missing columns and keeping rows", async () => {
    // Version 1 as an older till left it: products and pending sales without
    // their later columns, no cash movements, a shift without totalCash.
    const olderProducts = CREATE_PRODUCTS.replace(/,\s*vatRateBp INTEGER,\s*itemType TEXT/, "");
    const olderPending = CREATE_PENDING_SALES.replace(/,\s*cashAmount REAL,\s*cardAmount REAL,\s*clientSaleId TEXT/, "");
    expect(olderProducts).not.toContain("vatRateBp");
    expect(olderPending).not.toContain("cashAmount");
    await existingFile([
      ...STEP_1_TABLES.map((s) => (s === CREATE_PRODUCTS ? olderProducts : s === CREATE_PENDING_SALES ? olderPending : s)),
      "INSERT INTO shift (date, startTime, endTime, totalSales, totalDiscount, totalAmountPaid, totalStoreDebt) VALUES ('d', 's', 'e', 1, 0, 1, 0)",
      "PRAGMA user_version = 1",
    ]);
    const seen = await withDatabase(async (db) => ({
      v: await version(db),
      pending: await columns(db, "pending_sales"),
      shifts: await db.select("SELECT totalSales, totalCash FROM shift"),
      products: await columns(db, "products"),
      names: (await tables(db)).map((t) => t.name),
    }));
    expect(seen.v).toBe(2);
    expect(seen.pending).toEqual(expect.arrayContaining(["paymentMethod", "cashAmount", "cardAmount", "clientSaleId"]));
    expect(seen.shifts).toEqual([{ totalSales: 1, totalCash: 0 }]);
    expect(seen.products.slice(-2)).toEqual(["vatRateBp", "itemType"]);
    expect(seen.names).toContain("cash_movements");
  });

  it("refuses a newer file for every job of the page, with the exact message", async () => {
    await existingFile(["CREATE TABLE keep (x)", "PRAGMA user_version = 3"]);
    const message = "The local database (version 3) is newer than this app (version 2).";
    await expect(withDatabase(async () => "first")).rejects.toThrow(message);
    await expect(withDatabase(async () => "second")).rejects.toThrow(message);
    const alias = `sqlite:${PATH}`;
    expect(fake.database(alias).exec("SELECT name FROM sqlite_master WHERE type = 'table'")[0].values).toEqual([["keep"]]);
  });

  it("asks the key again after a failed ask, and once it has answered asks no more", async () => {
    let asks = 0;
    fake.on({
      get_db_key: () => {
        asks += 1;
        if (asks === 1) throw "the database key could not be read from the OS keystore: locked";
        return KEY;
      },
    });
    await expect(withDatabase(async () => 1)).rejects.toBe("the database key could not be read from the OS keystore: locked");
    await expect(withDatabase(async () => 2)).resolves.toBe(2);
    await expect(withDatabase(async () => 3)).resolves.toBe(3);
    expect(asks).toBe(2);
  });

  // One early, passing failure (the file busy while another process opens
  // it) must not fail the page's later jobs.
  it.each([
    { step: "the bridge's load", failure: "the connection text has no database key", firstJob: "rejects" },
    { step: "a migration statement", failure: "disk I/O error", firstJob: "rejects" },
    { step: "a migration statement", failure: "database is locked", firstJob: "resolves" },
  ])("opens again after $step failed once with $failure", async ({ step, failure, firstJob }) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    let failures = 0;
    if (step === "the bridge's load") {
      // A path the bridge cannot open with: its load fails.
      fake.on({ ensure_db_file: () => (failures++ === 0 ? "" : PATH) });
    } else {
      await existingFile([]);
      const file = fake.database(`sqlite:${PATH}`);
      const statements = file.iterateStatements.bind(file);
      file.iterateStatements = (query: string) => {
        if (query.startsWith("CREATE TABLE") && failures++ === 0) throw new Error(failure);
        return statements(query);
      };
    }
    const first = withDatabase(async () => "first");
    if (firstJob === "resolves") await expect(first).resolves.toBe("first");
    else await expect(first).rejects.toBe(failure);
    expect(await hasLocalTables()).toBe(true);
    expect(failures).toBeGreaterThan(1);
  });
});

describe("the job chain", () => {
  it("runs jobs one at a time in the order asked; a failure reaches only its caller", async () => {
    const order: string[] = [];
    const slow = withDatabase(async () => {
      order.push("a start");
      await new Promise((r) => setTimeout(r, 5));
      order.push("a end");
      return "a";
    });
    const failing = withDatabase(async () => {
      order.push("b");
      throw new Error("b failed");
    });
    const after = withDatabase(async () => {
      order.push("c");
      return "c";
    });
    await expect(slow).resolves.toBe("a");
    await expect(failing).rejects.toThrow("b failed");
    await expect(after).resolves.toBe("c");
    expect(order).toEqual(["a start", "a end", "b", "c"]);
  });

  it.each([
    { failures: 4, runs: 4, waits: [100, 200, 300], outcome: "rejects" },
    { failures: 2, runs: 3, waits: [100, 200], outcome: "resolves" },
  ])("retries a locked database after 100, 200, 300 ms ($failures failures)", async ({ failures, runs, waits, outcome }) => {
    await withDatabase(async () => undefined); // opened before the clock is faked
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.useFakeTimers();
    const starts: number[] = [];
    const job = withDatabase(async () => {
      starts.push(Date.now());
      if (starts.length <= failures) throw "database is locked";
      return "done";
    });
    const settled = job.then(
      (v) => ({ ok: true, v }),
      (e) => ({ ok: false, e }),
    );
    await vi.runAllTimersAsync();
    const result = await settled;
    expect(starts).toHaveLength(runs);
    expect(starts.slice(1).map((t, i) => t - starts[i])).toEqual(waits);
    expect(result.ok).toBe(outcome === "resolves");
    if (!result.ok) expect(result).toEqual({ ok: false, e: "database is locked" });
  });

  it("does not retry other errors", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    let runs = 0;
    await expect(
      withDatabase(async () => {
        runs += 1;
        throw "no such table: nothing";
      }),
    ).rejects.toBe("no such table: nothing");
    expect(runs).toBe(1);
  });
});
