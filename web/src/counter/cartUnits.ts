// The units a cart's lines sell (a phone by its IMEI). A unit is sold once:
// a line keeps its unit while its cart is held, and meanwhile another cart,
// or another till, may sell that unit.
import type { CartLine } from "../checkout/draft";
import type { CatalogueItem } from "../platform/store";
import { unitCountsSold } from "../catalogue/soldUnits";

interface LineUnit {
  productItemID: string;
  serialNumber: string;
}

function unitOfLine(line: CartLine): LineUnit | undefined {
  if (!line.productItem) return undefined;
  try {
    const { productItemID, serialNumber } = JSON.parse(line.productItem) as { productItemID?: unknown; serialNumber?: unknown };
    if (typeof productItemID !== "string" || !productItemID) return undefined;
    return { productItemID, serialNumber: typeof serialNumber === "string" ? serialNumber : "" };
  } catch {
    return undefined;
  }
}

/** The product item id of the unit a line sells, if it sells one. */
export const unitOf = (line: CartLine): string | undefined => unitOfLine(line)?.productItemID;

/** The lines whose unit counts as sold now; one pass over the catalogue. */
export function soldLines(lines: CartLine[], catalogue: CatalogueItem[]): CartLine[] {
  const ids = new Set(lines.map(unitOf).filter((id): id is string => id !== undefined));
  if (ids.size === 0) return [];
  // A unit the catalogue no longer lists has only this till's word.
  const sold = new Set([...ids].filter((productItemID) => unitCountsSold({ productItemID })));
  for (const e of catalogue) if (e.productItemID && ids.has(e.productItemID) && unitCountsSold(e)) sold.add(e.productItemID);
  return lines.filter((l) => sold.has(unitOf(l) ?? ""));
}

/** The counter's refusal of sold lines: each unit by its name and serial number. */
export const soldLinesText = (lines: CartLine[], t: (key: string, options?: Record<string, unknown>) => string): string =>
  lines.map((l) => t("UnitSold", { name: l.productName, serial: unitOfLine(l)?.serialNumber ?? "" })).join(" ");
