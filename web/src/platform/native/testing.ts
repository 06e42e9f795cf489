// Test hook of the native seam: an in-memory backend in place of the shell.
// Till commands answer from a map of handlers, the SQL bridge runs on sql.js
// (one in-memory database per connection text), and log and opener calls are
// recorded. Tests call installFakeNative() and never touch the channel.
import initSqlJs, { type Database, type SqlJsStatic } from "sql.js";
import { setNativeBackend, type NativeMessage } from "./channel";
import type { SqlValue } from "./sql";

/** A fake command: answers a value, or throws the native error text (a string). */
export type FakeCommand = (args: Record<string, unknown>) => unknown;

export interface LogRecord {
  level: number;
  message: string;
  location: string;
}

export interface FakeNative {
  /** Every till command called, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Every message that crossed the seam (till commands, SQL, log, opener), in order. */
  messages: NativeMessage[];
  logs: LogRecord[];
  opened: string[];
  /** Adds or replaces command handlers. */
  on(commands: Record<string, FakeCommand>): void;
  /** The sql.js database behind a loaded alias. */
  database(alias: string): Database;
  uninstall(): void;
}

let sqlJs: Promise<SqlJsStatic> | undefined;

function loadSqlJs(): Promise<SqlJsStatic> {
  sqlJs ??= initSqlJs();
  return sqlJs;
}

function rowsOf(db: Database, query: string, values: SqlValue[]): Record<string, SqlValue>[] {
  // Like the native bridge: every statement runs with the values bound by
  // position, and the last one that has columns gives the rows.
  let rows: Record<string, SqlValue>[] = [];
  for (const stmt of db.iterateStatements(query)) {
    try {
      const n = parameterCount(stmt.getSQL());
      if (n > 0) stmt.bind(values.slice(0, n) as (string | number | null)[]);
      const produced: Record<string, SqlValue>[] = [];
      while (stmt.step()) produced.push(stmt.getAsObject() as Record<string, SqlValue>);
      if (stmt.getColumnNames().length > 0) rows = produced;
    } finally {
      stmt.free();
    }
  }
  return rows;
}

// sql.js tells no parameter count: count "?" and "?NNN" markers outside quotes.
function parameterCount(sql: string): number {
  let n = 0;
  let quote = "";
  for (let i = 0; i < sql.length; i++) {
    const ch = sql[i];
    if (quote) {
      if (ch === quote) quote = "";
    } else if (ch === "'" || ch === '"') {
      quote = ch;
    } else if (ch === "?") {
      const digits = /^\d+/.exec(sql.slice(i + 1));
      n = digits ? Math.max(n, Number(digits[0])) : n + 1;
    }
  }
  return n;
}

function toSqlValues(values: unknown): SqlValue[] {
  if (!Array.isArray(values)) return [];
  return values.map((v) => {
    if (typeof v === "boolean") return v ? 1 : 0;
    if (v === undefined) return null;
    if (v !== null && typeof v === "object") return JSON.stringify(v);
    return v as SqlValue;
  });
}

/**
 * Installs the fake backend. `commands` answer till commands by name; a
 * command without a handler fails as the native dispatcher does.
 */
export function installFakeNative(commands: Record<string, FakeCommand> = {}): FakeNative {
  const handlers = new Map(Object.entries(commands));
  const calls: FakeNative["calls"] = [];
  const messages: NativeMessage[] = [];
  const logs: LogRecord[] = [];
  const opened: string[] = [];
  const dbs = new Map<string, Database>();
  const txs = new Map<number, string>();
  let nextTx = 1;

  const db = (alias: unknown): Database => {
    const found = dbs.get(String(alias));
    if (!found) throw `database ${String(alias)} is not loaded`;
    return found;
  };

  async function sqlCall(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    switch (cmd) {
      case "load": {
        const conn = String(args.db ?? "");
        const m = /^sqlite:[^:]+:(.+)$/.exec(conn);
        if (!m) throw "the connection text has no database key";
        const alias = `sqlite:${m[1]}`;
        if (!dbs.has(alias)) dbs.set(alias, new (await loadSqlJs()).Database());
        return alias;
      }
      case "execute": {
        const d = db(args.dbAlias);
        rowsOf(d, String(args.query), toSqlValues(args.values));
        return [d.getRowsModified(), Number(d.exec("SELECT last_insert_rowid() AS id")[0].values[0][0])];
      }
      case "select":
        return rowsOf(db(args.dbAlias), String(args.query), toSqlValues(args.values));
      case "begin_transaction": {
        // One sql.js connection: statements outside the transaction see its
        // work, unlike the native bridge's own connection per transaction.
        db(args.dbAlias).run("BEGIN");
        const id = nextTx++;
        txs.set(id, String(args.dbAlias));
        return id;
      }
      case "commit_transaction":
      case "rollback_transaction": {
        const alias = txs.get(Number(args.txId));
        if (alias === undefined) throw `transaction ${String(args.txId)} not found`;
        txs.delete(Number(args.txId));
        db(alias).run(cmd === "commit_transaction" ? "COMMIT" : "ROLLBACK");
        return null;
      }
      default:
        throw `Command ${cmd} not found`;
    }
  }

  async function backend(message: NativeMessage): Promise<unknown> {
    const args = message.args ?? {};
    messages.push(message);
    try {
      if (message.plugin === "sql") return await sqlCall(message.cmd, args);
      if (message.plugin === "log") {
        logs.push({ level: Number(args.level), message: String(args.message), location: String(args.location ?? "") });
        return null;
      }
      if (message.plugin === "opener") {
        opened.push(String(args.url));
        return null;
      }
      calls.push({ cmd: message.cmd, args });
      const handler = handlers.get(message.cmd);
      if (!handler) throw `Command ${message.cmd} not found`;
      return await handler(args);
    } catch (error) {
      // The shell rejects with the error text itself.
      throw error instanceof Error ? error.message : String(error);
    }
  }

  setNativeBackend(backend);
  return {
    calls,
    messages,
    logs,
    opened,
    on(more) {
      for (const [name, fn] of Object.entries(more)) handlers.set(name, fn);
    },
    database: (alias) => db(alias),
    uninstall() {
      setNativeBackend(null);
      for (const d of dbs.values()) d.close();
    },
  };
}
