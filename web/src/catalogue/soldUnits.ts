// Units this till has sold. The cloud marks a sold unit SOLD and pushes
// it, but only once it has the sale: a queued sale, a journal not yet
// uploaded or a push still on its way would leave the unit AVAILABLE here,
// and the next scan of its barcode would sell it again. So a booked sale's
// units count as sold at once, in memory for this page and in the stored
// catalogue for the next, until the cloud gives the unit's status itself.
import { withDatabase } from "../platform/db/database";
import { logError } from "../platform/log";

const soldHere = new Set<string>();

/** Whether this till sold the unit since the cloud last gave its status. */
export const unitSoldHere = (productItemId: string): boolean => soldHere.has(productItemId);

/** Whether a unit counts as sold: by the catalogue's word, or by this till's before the cloud has it. */
export const unitCountsSold = (unit: { productItemID?: string; status?: unknown }): boolean =>
  !!unit.productItemID && (unit.status === "SOLD" || soldHere.has(unit.productItemID));

/** Counts the units as sold and marks them SOLD in the stored catalogue; never fails. */
export function markUnitsSold(productItemIds: string[]): Promise<void> {
  if (productItemIds.length === 0) return Promise.resolve();
  for (const id of productItemIds) soldHere.add(id);
  const query = `UPDATE product_items SET status = 'SOLD' WHERE productItemID IN (${productItemIds.map(() => "?").join(", ")})`;
  return withDatabase(async (db) => void (await db.execute(query, productItemIds))).catch((e: unknown) =>
    logError("Failed to mark sold units", { error: e instanceof Error ? e.message : String(e) }),
  );
}

/** The cloud gave these units' status (a push or a catalogue load): it holds from now on. */
export function cloudGaveStatusOf(productItemIds: Iterable<string>): void {
  for (const id of productItemIds) soldHere.delete(id);
}

/** Tests only: a new page. */
export function resetSoldUnitsForTests(): void {
  soldHere.clear();
}
