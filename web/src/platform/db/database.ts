// The front end's own encrypted database: opened once per page through the
// SQL bridge, migrated, and reached only through withDatabase, which runs
// every job in one chain so that statements never interleave.
import { invoke, sql, type Row, type SqlValue, type TxId } from "../native";
import {
  ADD_SHIFT_TOTAL_CASH,
  BACKFILL_COLUMNS,
  CREATE_CASH_MOVEMENTS,
  LOCAL_DB_VERSION,
  LOCAL_TABLES,
  STEP_1_TABLES,
} from "./schema";

export type { Row, SqlValue, TxId };

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** What a job gets: the open database. */
export interface Database {
  execute(query: string, values?: SqlValue[], txId?: TxId | null): Promise<ExecuteResult>;
  select<R = Row>(query: string, values?: SqlValue[], txId?: TxId | null): Promise<R[]>;
  beginTransaction(): Promise<TxId>;
  commitTransaction(txId: TxId): Promise<void>;
  rollbackTransaction(txId: TxId): Promise<void>;
}

export type Job<T> = (db: Database) => Promise<T>;

/** A bridge `select` answer as a list. */
export function asRows<R = Row>(result: unknown): R[] {
  if (result === undefined || result === null) return [];
  return Array.isArray(result) ? (result as R[]) : [result as R];
}

/** The text of an error, whether the bridge's string or an Error. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return "unknown error";
  }
}

function handle(alias: string): Database {
  return {
    async execute(query, values = [], txId = null) {
      const [rowsAffected, lastInsertId] = await sql.execute(alias, query, values, txId);
      return { rowsAffected, lastInsertId };
    },
    async select<R = Row>(query: string, values: SqlValue[] = [], txId: TxId | null = null) {
      return asRows<R>(await sql.select(alias, query, values, txId));
    },
    beginTransaction: () => sql.begin_transaction(alias),
    async commitTransaction(txId) {
      await sql.commit_transaction(txId);
    },
    async rollbackTransaction(txId) {
      await sql.rollback_transaction(txId);
    },
  };
}

/**
 * Runs `work` inside one bridge transaction: committed when it ends, rolled
 * back (and the failure passed on) when anything fails, the commit included.
 */
export async function inTransaction<T>(db: Database, work: (txId: TxId) => Promise<T>): Promise<T> {
  const txId = await db.beginTransaction();
  try {
    const value = await work(txId);
    await db.commitTransaction(txId);
    return value;
  } catch (error) {
    try {
      await db.rollbackTransaction(txId);
    } catch {
      // The first failure is the one that matters to the caller.
    }
    throw error;
  }
}

// ---- Opening ------------------------------------------------------------

/**
 * An ask made once and shared while it runs or once it has answered; a
 * failed ask is forgotten, so the next opening asks again. A failure kept
 * for the page would fail every later job over one early, passing error
 * (a file busy while another process opens it).
 */
function sharedUntilFailed<T>(ask: () => Promise<T>): { get(): Promise<T>; forget(): void } {
  let pending: Promise<T> | null = null;
  return {
    get() {
      if (!pending) {
        const asked = ask();
        pending = asked;
        asked.catch(() => {
          if (pending === asked) pending = null;
        });
      }
      return pending;
    },
    forget() {
      pending = null;
    },
  };
}

const databaseKey = sharedUntilFailed(() => invoke<string>("get_db_key"));

const loading = sharedUntilFailed(async () => {
  const path = await invoke<string>("ensure_db_file");
  const key = await databaseKey.get();
  return sql.load(`sqlite:${key}:${path}`, []);
});

const preparing = sharedUntilFailed(async () => prepare(handle(await loading.get())));

/**
 * The open database: path, key, the bridge's load, then the pragmas and
 * migrations, each asked once per page; a step that failed is asked again
 * by the next opening.
 */
export async function openLocalDatabase(): Promise<Database> {
  await preparing.get();
  return handle(await loading.get());
}

async function prepare(db: Database): Promise<void> {
  await db.select("PRAGMA journal_mode = WAL");
  await db.select("PRAGMA busy_timeout = 5000");
  await migrateLocalDatabase(db);
}

// ---- Migrations ---------------------------------------------------------

async function columnsOf(db: Database, table: string): Promise<Set<string>> {
  const rows = await db.select<{ name: string }>(`PRAGMA table_info(${table})`);
  return new Set(rows.map((r) => r.name));
}

/** Adds the columns that older files lack (statements of fixed text only). */
export async function backfillColumns(db: Database): Promise<void> {
  for (const [table, columns] of BACKFILL_COLUMNS) {
    const present = await columnsOf(db, table);
    if (present.size === 0) continue; // no such table: nothing to mend
    for (const [column, type] of columns) {
      if (!present.has(column)) await db.execute(`ALTER TABLE ${table} ADD COLUMN ${column} ${type}`);
    }
  }
}

const STEPS: Record<number, (db: Database) => Promise<void>> = {
  1: async (db) => {
    for (const create of STEP_1_TABLES) await db.execute(create);
    await backfillColumns(db);
  },
  2: async (db) => {
    await db.execute(CREATE_CASH_MOVEMENTS);
    if (!(await columnsOf(db, "shift")).has("totalCash")) await db.execute(ADD_SHIFT_TOTAL_CASH);
  },
};

export function newerDatabaseMessage(stored: number): string {
  return `The local database (version ${stored}) is newer than this app (version ${LOCAL_DB_VERSION}).`;
}

/** Brings the schema to version 2, one statement at a time. */
export async function migrateLocalDatabase(db: Database): Promise<void> {
  const rows = await db.select<{ user_version: number }>("PRAGMA user_version");
  const stored = Number(rows[0]?.user_version ?? 0) || 0;
  if (stored > LOCAL_DB_VERSION) throw new Error(newerDatabaseMessage(stored));
  for (let step = Math.max(stored, 0) + 1; step <= LOCAL_DB_VERSION; step++) {
    await STEPS[step](db);
    await db.execute(`PRAGMA user_version = ${step}`);
  }
  await backfillColumns(db);
}

// ---- The job chain ------------------------------------------------------

const LOCKED = "database is locked";
const MAX_RETRIES = 3;
const RETRY_STEP_MS = 100;

let chain: Promise<unknown> = Promise.resolve();

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function runJob<T>(job: Job<T>): Promise<T> {
  for (let retry = 0; ; retry++) {
    try {
      const db = await openLocalDatabase();
      return await job(db);
    } catch (error) {
      console.error("local database job failed:", errorText(error));
      if (retry < MAX_RETRIES && errorText(error).includes(LOCKED)) {
        await pause(RETRY_STEP_MS * (retry + 1));
        continue;
      }
      throw error;
    }
  }
}

/**
 * Runs a job with the open database after every job asked for before it has
 * ended. Its failure reaches only its own caller. A job must never ask for
 * another job and wait for it: that would wait for itself.
 */
export function withDatabase<T>(job: Job<T>): Promise<T> {
  const run = chain.then(() => runJob(job));
  chain = run.catch(() => undefined);
  return run;
}

/** True when the tables of a set-up till all exist. */
export function hasLocalTables(): Promise<boolean> {
  return withDatabase(async (db) => {
    const marks = LOCAL_TABLES.map(() => "?").join(", ");
    const rows = await db.select<{ name: string }>(
      `SELECT name FROM sqlite_master WHERE type = 'table' AND name IN (${marks})`,
      [...LOCAL_TABLES],
    );
    const found = new Set(rows.map((r) => r.name));
    return LOCAL_TABLES.every((t) => found.has(t));
  });
}

/** Forgets the page's opening and chain, as a new page would (tests only). */
export function resetLocalDatabaseForTests(): void {
  databaseKey.forget();
  loading.forget();
  preparing.forget();
  chain = Promise.resolve();
}
