// The SQL bridge: the page's own encrypted database, opened with the
// connection text "sqlite:" + key + ":" + path.
import { invokePlugin } from "./invoke";

export type SqlValue = string | number | boolean | null;
export type Row = Record<string, SqlValue>;
export type TxId = number;

const call = <T>(cmd: string, args: Record<string, unknown>) => invokePlugin<T>("sql", cmd, args);

/** Opens the database; answers the connection's alias. */
export function load(db: string, extensions: string[] = []): Promise<string> {
  return call("load", { db, extensions });
}

/** Runs one statement; answers [rows affected, last insert id]. */
export function execute(
  dbAlias: string,
  query: string,
  values: SqlValue[] = [],
  txId: TxId | null = null,
): Promise<[number, number]> {
  return call("execute", { dbAlias, query, values, txId });
}

/** Runs one query; answers its rows, each an object keyed by column name. */
export function select<R = Row>(
  dbAlias: string,
  query: string,
  values: SqlValue[] = [],
  txId: TxId | null = null,
): Promise<R[]> {
  return call("select", { dbAlias, query, values, txId });
}

/** Starts a transaction on a connection of its own; answers its id. */
export function begin_transaction(dbAlias: string): Promise<TxId> {
  return call("begin_transaction", { dbAlias });
}

export function commit_transaction(txId: TxId): Promise<null> {
  return call("commit_transaction", { txId });
}

export function rollback_transaction(txId: TxId): Promise<null> {
  return call("rollback_transaction", { txId });
}
