// Which catalogue entry a scanned code names. Linear passes over the
// catalogue in memory: a few milliseconds at 100,000 entries.
import type { CatalogueItem } from "../platform/store";
import { unitCountsSold as sold } from "../catalogue/soldUnits";

/**
 * What a code or a choice names: the entry to add, or, with `refusal` (the
 * text's key), the unit that cannot be: a unit is sold once, so one already
 * in the cart or sold is never added again.
 */
export interface CodeMatch {
  entry: CatalogueItem;
  refusal?: "UnitInCart" | "UnitSold" | "NoUnitLeft";
}

/** The product item ids of the units in the cart. */
export type UnitsInCart = ReadonlySet<string>;
const NONE: UnitsInCart = new Set();

const inCart = (e: CatalogueItem, units: UnitsInCart) => !!e.productItemID && units.has(e.productItemID);

/** An entry chosen from the list: a unit in the cart or sold is refused. */
export const choiceOf = (entry: CatalogueItem, units: UnitsInCart): CodeMatch =>
  inCart(entry, units) ? { entry, refusal: "UnitInCart" } : sold(entry) ? { entry, refusal: "UnitSold" } : { entry };

/**
 * The entry a code names: a serial number names its own unit; a barcode
 * names the first of its units still AVAILABLE, not sold here and not in
 * the cart (the units of one model share a barcode, and a sold unit keeps
 * it), or a product sold without units. A barcode of units only, none of
 * them left, names the first of them, refused.
 */
export function entryOfCode(catalogue: CatalogueItem[], code: string, units: UnitsInCart = NONE): CodeMatch | undefined {
  let product: CatalogueItem | undefined;
  let unit: CatalogueItem | undefined;
  for (const e of catalogue) {
    if (e.serialNumber === code) return choiceOf(e, units);
    if (e.barcode !== code) continue;
    if (!e.productItemID) product ??= e;
    else if (e.status === "AVAILABLE" && !sold(e) && !inCart(e, units)) return { entry: e };
    else unit ??= e;
  }
  if (product) return { entry: product };
  return unit ? { entry: unit, refusal: "NoUnitLeft" } : undefined;
}
