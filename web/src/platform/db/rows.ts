// Writing and reading many rows in few bridge calls: one multi-row
// statement per chunk, so a catalogue of tens of thousands of rows costs
// tens of round trips.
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

// Rows per read: each answer stays a few megabytes, so the native side
// never builds one answer the size of the whole table.
const ROWS_PER_READ = 10_000;

/**
 * Every row of `table` in table order, each as an object of `columns`.
 * SQLite itself writes each chunk as one JSON text of value lists (one cell
 * to carry and parse, no column names repeated per row); chunks follow the
 * rowid, carried as text so that no rowid loses digits.
 */
export async function readAllRows<R>(db: Database, table: string, columns: readonly string[], perRead = ROWS_PER_READ): Promise<R[]> {
  const values = `json_group_array(json_array(CAST(rowid AS TEXT), ${columns.join(", ")}) ORDER BY rowid)`;
  const from = `SELECT rowid, ${columns.join(", ")} FROM ${table}`;
  const out: R[] = [];
  let after: string | null = null;
  for (;;) {
    const [answer] = await (after === null
      ? db.select<{ chunk: string }>(`SELECT ${values} AS chunk FROM (${from} ORDER BY rowid LIMIT ?)`, [perRead])
      : db.select<{ chunk: string }>(`SELECT ${values} AS chunk FROM (${from} WHERE rowid > CAST(? AS INTEGER) ORDER BY rowid LIMIT ?)`, [
          after,
          perRead,
        ]));
    const chunk = JSON.parse(answer?.chunk ?? "[]") as SqlValue[][];
    for (const list of chunk) {
      const row: Record<string, SqlValue> = {};
      for (let i = 0; i < columns.length; i += 1) row[columns[i]] = list[i + 1];
      out.push(row as R);
    }
    if (chunk.length < perRead) return out;
    after = chunk[chunk.length - 1][0] as string;
  }
}
