// What logging out removes from this till, in order; a failing step ends it.
// Language, printer and fiscal settings, held carts, tax profiles and the
// database file itself stay.
import { resetAllState } from "../platform/store";
import { clearBranchStore } from "../branches/db";
import { withDatabase } from "../platform/db/database";
import { deleteLegacyBrowserDatabase } from "../platform/db/legacy";
import { clearAdminId } from "../identity/session";
import { clearShiftTables } from "../shift";

const deleteRows = (...tables: string[]) => () =>
  withDatabase(async (db) => {
    for (const table of tables) await db.execute(`DELETE FROM ${table}`);
  });

export const WIPE_STEPS: ReadonlyArray<readonly [string, () => unknown]> = [
  ["adminId", clearAdminId],
  ["branches", clearBranchStore],
  ["legacy", deleteLegacyBrowserDatabase],
  ["employees", deleteRows("employees")],
  ["catalogue", deleteRows("product_items", "products")],
  ["daily_reports", deleteRows("daily_reports")],
  ["pending_sales", deleteRows("pending_sales")],
  ["business_details", deleteRows("business_details")],
  ["shift", clearShiftTables],
  ["store", () => resetAllState()],
];

export async function wipeLocalData(): Promise<void> {
  for (const [, step] of WIPE_STEPS) await step();
}
