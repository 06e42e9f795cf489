// Writing many rows in few bridge calls: one multi-row statement per chunk,
// so a catalogue of tens of thousands of rows costs tens of round trips.
import type { Database, SqlValue, TxId } from "./database";

// SQLite allows 32766 bound values per statement; stay well under it.
const MAX_VALUES_PER_STATEMENT = 8000;

/** A field as a bound value: missing is NULL, a flag is 1 or 0. */
export function sqlValue(value: unknown): SqlValue {
  if (value === undefined || value === null) return null;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string") return value;
  if (typeof value === "bigint") return Number(value);
  return JSON.stringify(value);
}

/**
 * "INSERT OR REPLACE" of `rows` (each a list of values in `columns` order),
 * in as few statements as the bound-value limit allows. Rows keep their
 * order, so a later row replaces an earlier one with the same key, exactly
 * as one statement per row would.
 */
export async function insertOrReplaceRows(
  db: Database,
  table: string,
  columns: readonly string[],
  rows: SqlValue[][],
  txId: TxId | null,
): Promise<void> {
  const perStatement = Math.max(1, Math.floor(MAX_VALUES_PER_STATEMENT / columns.length));
  const tuple = `(${columns.map(() => "?").join(", ")})`;
  for (let start = 0; start < rows.length; start += perStatement) {
    const chunk = rows.slice(start, start + perStatement);
    const query = `INSERT OR REPLACE INTO ${table} (${columns.join(", ")}) VALUES ${chunk.map(() => tuple).join(", ")}`;
    await db.execute(query, chunk.flat(), txId);
  }
}

/** "DELETE FROM table WHERE column IN (?, ...)" in chunks. */
export async function deleteWhereIn(
  db: Database,
  table: string,
  column: string,
  ids: SqlValue[],
  txId: TxId | null,
): Promise<void> {
  for (let start = 0; start < ids.length; start += MAX_VALUES_PER_STATEMENT) {
    const chunk = ids.slice(start, start + MAX_VALUES_PER_STATEMENT);
    await db.execute(`DELETE FROM ${table} WHERE ${column} IN (${chunk.map(() => "?").join(", ")})`, chunk, txId);
  }
}
