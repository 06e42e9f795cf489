// Which catalogue entry a scanned code names. Linear passes over the
// catalogue in memory: a few milliseconds at 100,000 entries.
import type { CatalogueItem } from "../platform/store";
import { SCANNER_MIN_LENGTH } from "./scanner";

/**
 * The entry a code names: a serial number names its own unit; a barcode
 * names the first of its entries still AVAILABLE (the units of one model
 * share a barcode, and a sold unit keeps it), else its first entry.
 */
export function entryOfCode(catalogue: CatalogueItem[], code: string): CatalogueItem | undefined {
  let first: CatalogueItem | undefined;
  for (const e of catalogue) {
    if (e.serialNumber === code) return e;
    if (e.barcode === code) {
      if (e.status === "AVAILABLE") return e;
      first ??= e;
    }
  }
  return first;
}

const endsWithCode = (burst: string, code: string | null | undefined, longer: number) =>
  !!code && code.length > longer && code.length >= SCANNER_MIN_LENGTH && code.length < burst.length && burst.endsWith(code);

/**
 * The entry of a burst of keys and how many of its last keys name it: the
 * whole burst, else its longest trailing part that is a known code (keys
 * typed just before a scan join its burst).
 */
export function entryEndingBurst(catalogue: CatalogueItem[], burst: string): { entry: CatalogueItem; length: number } | undefined {
  const whole = entryOfCode(catalogue, burst);
  if (whole) return { entry: whole, length: burst.length };
  let best = "";
  for (const e of catalogue) {
    if (endsWithCode(burst, e.barcode, best.length)) best = e.barcode as string;
    if (endsWithCode(burst, e.serialNumber, best.length)) best = e.serialNumber as string;
  }
  const entry = best ? entryOfCode(catalogue, best) : undefined;
  return entry ? { entry, length: best.length } : undefined;
}
