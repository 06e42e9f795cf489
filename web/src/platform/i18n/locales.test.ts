import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import en from "./locales/en.json";
import sq from "./locales/sq.json";
import de from "./locales/de.json";
import fi from "./locales/fi.json";
import fr from "./locales/fr.json";
import it_ from "./locales/it.json";
import es from "./locales/es.json";

type Table = Record<string, string>;

const english: Table = en;
const others: [string, Table][] = [
  ["sq", sq],
  ["de", de],
  ["fi", fi],
  ["fr", fr],
  ["it", it_],
  ["es", es],
];

// The specified English key list in its order, as a fingerprint: a key of it lost, renamed or
// moved changes it. Keys of our own come after it, in every table.
const SPECIFIED_KEY_COUNT = 672;
const SPECIFIED_KEYS_SHA256 = "688085db09a5806d7068fefd5e02855f9aee3863e0aeb7c4ea83194a472f7090";
// Keys the screens use that the specified tables lack, appended in this order.
const APPENDED_KEYS = [
  "NetworkError",
  "ReturnExceedsSale",
  "InputNumberOnly",
  "TooManyDecimals",
  "QuantityWholeUnits",
  "QuantityOutOfRange",
  "DiscountPercentRange",
  "AmountOutOfRange",
  "PendingSalesUnreadable",
  "AtkApprovalHint",
  "AtkApprovalNoPermission",
  "ReceiptNotPrinted",
  "DuplicatesCount_one",
  "DuplicatesCount_many",
  "DuplicatesCount_other",
  "ReceiptHasCreditNote",
  "PinPrompt",
  "CatalogueLoading",
  "AmountGivenShort",
  "UnitInCart",
  "NoUnitLeft",
  "UnitSold",
  "Items_one",
  "Items_many",
  "Items_other",
];

const PLACEHOLDER_NAMES = new Set(["n", "count", "branch", "detail", "reason", "number", "amount", "due", "name", "serial"]);

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();
}

// Every problem of one table as "key: what", so a failure names the keys at once.
function problems(table: Table): string[] {
  const found: string[] = [];
  for (const [key, text] of Object.entries(table)) {
    if (typeof text !== "string" || text.trim() === "") {
      found.push(`${key}: empty`);
      continue;
    }
    if (text !== text.trim()) found.push(`${key}: blank at an end`);
    if (/<\/?[a-z!]/i.test(text)) found.push(`${key}: markup`);
    // A brace left over once the placeholders are gone is a broken placeholder ("{{n}").
    if (/[{}]/.test(text.replace(/\{\{\s*\w+\s*\}\}/g, ""))) found.push(`${key}: stray brace`);
    for (const name of placeholders(text)) {
      if (!PLACEHOLDER_NAMES.has(name)) found.push(`${key}: unknown placeholder ${name}`);
    }
    const expected = placeholders(english[key] ?? "");
    if (placeholders(text).join() !== expected.join()) {
      found.push(`${key}: placeholders ${placeholders(text).join()} instead of ${expected.join()}`);
    }
  }
  return found;
}

describe("English table", () => {
  const keys = Object.keys(english);

  it("holds the specified key list in its order, then the appended keys", () => {
    const specified = keys.slice(0, SPECIFIED_KEY_COUNT);
    expect(specified[0]).toBe("SendToMarlune");
    expect(specified.at(-1)).toBe("ReceiptThanks");
    expect(createHash("sha256").update(specified.join("\n")).digest("hex")).toBe(SPECIFIED_KEYS_SHA256);
    expect(keys.slice(SPECIFIED_KEY_COUNT)).toEqual(APPENDED_KEYS);
  });

  it("has keys of letters, digits and underscores and a clean text for each", () => {
    expect(keys.filter((key) => !/^[A-Za-z0-9_]+$/.test(key))).toEqual([]);
    expect(problems(english)).toEqual([]);
  });
});

describe.each(others)("%s table", (_code, table) => {
  it("holds every English key, in the English order, and no other", () => {
    const keys = Object.keys(table);
    const englishKeys = Object.keys(english);
    expect({
      missing: englishKeys.filter((key) => !(key in table)),
      extra: keys.filter((key) => !(key in english)),
    }).toEqual({ missing: [], extra: [] });
    expect(keys).toEqual(englishKeys);
  });

  it("gives every key a clean text with the English placeholders", () => {
    expect(problems(table)).toEqual([]);
  });

  it("names the product in the texts that carry it", () => {
    for (const key of ["SendToMarlune", "DiagnosticsSent", "CashNotSent"]) {
      expect(table[key]).toMatch(/Marlune/);
    }
  });
});
