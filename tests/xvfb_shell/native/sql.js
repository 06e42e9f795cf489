// The SQL bridge: the page's own encrypted database, opened with the
// connection text "sqlite:" + key + ":" + path.
import { invokePlugin } from "./invoke.js";

const call = (cmd, args) => invokePlugin("sql", cmd, args);

/** Opens the database; answers the connection's alias. */
export function load(db, extensions = []) {
  return call("load", { db, extensions });
}

/** Runs one statement; answers [rows affected, last insert id]. */
export function execute(dbAlias, query, values = [], txId = null) {
  return call("execute", { dbAlias, query, values, txId });
}

/** Runs one query; answers its rows, each an object keyed by column name. */
export function select(dbAlias, query, values = [], txId = null) {
  return call("select", { dbAlias, query, values, txId });
}

/** Starts a transaction; answers its id. */
export function begin_transaction(dbAlias) {
  return call("begin_transaction", { dbAlias });
}

export function commit_transaction(txId) {
  return call("commit_transaction", { txId });
}

export function rollback_transaction(txId) {
  return call("rollback_transaction", { txId });
}
