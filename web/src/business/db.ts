// The business details printed on receipts: at most one row.
import { errorText, inTransaction, withDatabase } from "../platform/db/database";
import { sqlValue } from "../platform/db/rows";
import { BUSINESS_COLUMNS } from "../platform/db/schema";

/** The business as the cloud gives it. */
export interface BusinessDetails {
  adminID?: string | null;
  businessName?: string | null;
  businessOwner?: string | null;
  businessID?: string | null;
  accountOwner?: string | null;
  businessPhone?: string | null;
  businessEmail?: string | null;
  businessAddress?: string | null;
  IBAN?: string | null;
  swiftCode?: string | null;
  bankName?: string | null;
  logo?: string | null;
  country?: string | null;
  city?: string | null;
  zipCode?: string | null;
}

export type BusinessRow = Record<(typeof BUSINESS_COLUMNS)[number], string | null>;

const given = (value: unknown): string | null =>
  value === undefined || value === null || value === "" ? null : String(value);

export function businessRowOf(details: BusinessDetails): BusinessRow {
  return {
    businessID: given(details.businessID) ?? "",
    name: given(details.businessName),
    email: given(details.businessEmail),
    address: given(details.businessAddress),
    phone: given(details.businessPhone),
    businessOwner: given(details.businessOwner),
    country: given(details.country),
    city: given(details.city),
    bankName: given(details.bankName),
    accountOwner: given(details.accountOwner),
    IBAN: given(details.IBAN),
    swiftCode: given(details.swiftCode),
    zipCode: given(details.zipCode),
  };
}

/**
 * Replaces the stored row with the cloud's record and answers the row. The
 * delete and the insert share one transaction, so a failed write keeps the
 * old row; the failure is only written to the console.
 */
export async function cacheBusinessDetails(details: BusinessDetails): Promise<BusinessRow> {
  const row = businessRowOf(details);
  try {
    await withDatabase((db) =>
      inTransaction(db, async (txId) => {
        await db.execute("DELETE FROM business_details", [], txId);
        await db.execute(
          `INSERT INTO business_details (${BUSINESS_COLUMNS.join(", ")}) VALUES (${BUSINESS_COLUMNS.map(() => "?").join(", ")})`,
          BUSINESS_COLUMNS.map((c) => sqlValue(row[c])),
          txId,
        );
      }),
    );
  } catch (error) {
    console.error("Failed to cache business details locally", errorText(error));
  }
  return row;
}

export function readBusinessDetails(): Promise<BusinessRow[]> {
  return withDatabase((db) => db.select<BusinessRow>("SELECT * FROM business_details"));
}

export function clearBusinessDetails(): Promise<void> {
  return withDatabase(async (db) => {
    await db.execute("DELETE FROM business_details");
  });
}
