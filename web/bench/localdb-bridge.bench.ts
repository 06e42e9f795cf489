// Writing a catalogue of 20,000 products (a quarter of them with two items)
// through the real SQL bridge, then reading it back flattened.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, it } from "vitest";
import { installBridgePipe } from "../src/platform/db/bridgePipe";
import { flattenCatalogue, loadProductsWithItems, saveProductsWithItems, type ProductWithItems } from "../src/catalogue/db";
import { resetLocalDatabaseForTests, withDatabase } from "../src/platform/db/database";

const PRODUCTS = 20_000;

// The native side's memory now and at its peak (MB), from /proc.
function nativeMemory(pid: number): string {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const mb = (key: string) => (Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)?.[1] ?? 0) / 1024).toFixed(0);
  return `${mb("VmRSS")} MB (peak ${mb("VmHWM")} MB)`;
}

function catalogue(): ProductWithItems[] {
  return Array.from({ length: PRODUCTS }, (_, n) => {
    const productID = `prod-${String(n).padStart(5, "0")}`;
    return {
      product: {
        productID,
        profileID: "owner",
        adminID: "owner",
        name: `Product ${n}`,
        branchID: n % 2 ? "branch-a" : "branch-b",
        barcode: String(3830000000000 + n),
        discountType: "PERCENTAGE",
        discountValue: 0,
        category: "General",
        categoryProductsCategoryID: `cat-${n % 40}`,
        inStock: n % 50,
        price: 1 + (n % 1000) / 100,
        unit: "pc",
        shortDescription: "short",
        description: "A product of the benchmark catalogue",
        vatRateBp: 1800,
        itemType: "GOODS",
      },
      productItems:
        n % 4 === 0
          ? ["a", "b"].map((s) => ({ productItemID: `${productID}-${s}`, productID, serialNumber: `SN-${n}-${s}`, status: "AVAILABLE", price: 9.99 }))
          : [],
    };
  });
}

it.skipIf(!process.env.MARLUNE_INVOKE)("catalogue of 20,000 products through the real bridge", async () => {
  const home = mkdtempSync(join(tmpdir(), "marlune-bench-"));
  resetLocalDatabaseForTests();
  const pipe = installBridgePipe(process.env.MARLUNE_INVOKE!, home);
  try {
    const records = catalogue();
    let t = performance.now();
    await withDatabase(async () => undefined);
    const open = performance.now() - t;

    t = performance.now();
    await saveProductsWithItems(records);
    const write = performance.now() - t;

    const memoryBefore = nativeMemory(pipe.child.pid!);
    t = performance.now();
    const back = await loadProductsWithItems();
    const read = performance.now() - t;
    const memoryAfter = nativeMemory(pipe.child.pid!);
    t = performance.now();
    const { items } = flattenCatalogue(back);
    const flatten = performance.now() - t;

    expect(back).toHaveLength(PRODUCTS);
    expect(items).toHaveLength(PRODUCTS + PRODUCTS / 4);
    const ms = (v: number) => `${v.toFixed(0)} ms`;
    console.log(
      [
        `local database, ${PRODUCTS} products, ${PRODUCTS / 2} items, real SQL bridge through marlune-invoke:`,
        `  open and migrate     ${ms(open)}`,
        `  write (one transaction) ${ms(write)}  (target < 2000 ms)`,
        `  read back            ${ms(read)}`,
        `  native process memory before the read ${memoryBefore}, after ${memoryAfter} (flat: the catalogue is read in chunks)`,
        `  flatten              ${ms(flatten)}  -> ${items.length} entries`,
      ].join("\n"),
    );
  } finally {
    await pipe.close();
    rmSync(home, { recursive: true, force: true });
  }
});
