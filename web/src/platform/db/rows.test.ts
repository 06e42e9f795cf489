import { afterEach, beforeEach, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../native/testing";
import { resetLocalDatabaseForTests, withDatabase } from "./database";
import { readAllRows } from "./rows";

let fake: FakeNative;

beforeEach(() => {
  resetLocalDatabaseForTests();
  fake = installFakeNative({ ensure_db_file: () => "/data/marlune_sales.db", get_db_key: () => "cd".repeat(32) });
});

afterEach(() => fake.uninstall());

it.each([
  ["one read holds them all", 10],
  ["reads end exactly at the last row", 3],
  ["reads of one row", 1],
  ["a read ends between rows", 2],
])("reads every row in table order, values as stored: %s", async (_, perRead) => {
  const rows = await withDatabase(async (db) => {
    await db.execute("CREATE TABLE t(id TEXT, n INTEGER, price REAL, note TEXT)");
    // rowids beyond 2^53 and out of insertion order: read by rowid, each exact
    await db.execute(
      "INSERT INTO t(rowid, id, n, price, note) VALUES (9007199254740993, 'c', -3, 0.1, 'ç \"q\"'), (4, 'a', 7, 18.5, NULL), (9007199254740994, 'd', 0, NULL, ''), (5, 'b', NULL, 1.0, 'x,y]')",
    );
    return readAllRows(db, "t", ["id", "n", "price", "note"], perRead);
  });
  expect(rows).toEqual([
    { id: "a", n: 7, price: 18.5, note: null },
    { id: "b", n: null, price: 1, note: "x,y]" },
    { id: "c", n: -3, price: 0.1, note: 'ç "q"' },
    { id: "d", n: 0, price: null, note: "" },
  ]);
});

it("reads an empty table as no rows", async () => {
  const rows = await withDatabase(async (db) => {
    await db.execute("CREATE TABLE t(id TEXT)");
    return readAllRows(db, "t", ["id"], 2);
  });
  expect(rows).toEqual([]);
});
