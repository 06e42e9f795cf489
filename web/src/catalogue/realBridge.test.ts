// The local database on the native SQL bridge and SQLCipher, driven through
// marlune-invoke (MARLUNE_INVOKE names the binary; without it this skips).
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { invoke } from "../platform/native";
import { installBridgePipe, type BridgePipe } from "../platform/db/bridgePipe";
import { flattenCatalogue, loadProductsWithItems, saveProductsWithItems } from "./db";
import { hasLocalTables, inTransaction, resetLocalDatabaseForTests, withDatabase } from "../platform/db/database";

const binary = process.env.MARLUNE_INVOKE;

describe.skipIf(!binary)("the local database on the real SQL bridge", () => {
  let home: string;
  let pipe: BridgePipe;

  beforeAll(() => {
    home = mkdtempSync(join(tmpdir(), "marlune-localdb-"));
    resetLocalDatabaseForTests();
    pipe = installBridgePipe(binary!, home);
  });

  afterAll(async () => {
    await pipe?.close();
    rmSync(home, { recursive: true, force: true });
  });

  it("keeps an encrypted file that holds the migrated tables and the saved catalogue", async () => {
    expect(await hasLocalTables()).toBe(true);
    await saveProductsWithItems([
      { product: { productID: "P1", name: "Espresso", price: 18.5, vatRateBp: 1800 }, productItems: [] },
      {
        product: { productID: "P2", name: "Phone", price: 300, categoryProductsCategoryID: "c1" },
        productItems: [{ productItemID: "i1", productID: "P2", status: "AVAILABLE", color: "Red" }],
      },
    ]);
    expect(flattenCatalogue(await loadProductsWithItems()).items.map((e) => [e.id, e.displayName, e.price])).toEqual([
      ["P1", "Espresso", 18.5],
      ["i1", "Phone", 300],
    ]);

    // A transaction runs on a connection of its own, opened from the file
    // with the key: what it reads is what the file holds.
    const seen = await withDatabase((db) =>
      inTransaction(db, async (txId) => ({
        version: (await db.select<{ user_version: number }>("PRAGMA user_version", [], txId))[0].user_version,
        tables: (
          await db.select<{ name: string }>(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
            [],
            txId,
          )
        ).map((t) => t.name),
        products: (await db.select<{ n: number }>("SELECT count(*) AS n FROM products", [], txId))[0].n,
      })),
    );
    expect(seen).toEqual({
      version: 2,
      tables: ["business_details", "cash_movements", "daily_reports", "employees", "pending_sales", "product_items", "products", "shift"],
      products: 2,
    });

    const path = await invoke<string>("ensure_db_file");
    expect(path).toBe(join(home, "com.marlune-sales", "marlune_sales", "marlune_sales.db"));
    const file = readFileSync(path);
    expect(file.length).toBeGreaterThan(0);
    expect(file.subarray(0, 16).toString("latin1")).not.toBe("SQLite format 3\0");
    // Recent pages may still sit in the write-ahead log: neither file shows text.
    const wal = existsSync(`${path}-wal`) ? readFileSync(`${path}-wal`) : Buffer.alloc(0);
    for (const bytes of [file, wal])
      for (const plain of ["CREATE TABLE", "product_items", "Espresso"]) expect(bytes.includes(plain)).toBe(false);
  });
});
