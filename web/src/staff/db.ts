// The staff cache: the business's employees, so cashiers log in offline.
import { logError, logInfo } from "../platform/log";
import { errorText, inTransaction, withDatabase, type Database, type TxId } from "../platform/db/database";
import { insertOrReplaceRows, sqlValue } from "../platform/db/rows";
import { EMPLOYEE_COLUMNS } from "../platform/db/schema";

export type { Employee } from "../platform/records";
import type { Employee } from "../platform/records";

function writeEmployees(db: Database, employees: Employee[], txId: TxId): Promise<void> {
  const rows = employees.map((e) => EMPLOYEE_COLUMNS.map((c) => sqlValue(e[c])));
  return insertOrReplaceRows(db, "employees", EMPLOYEE_COLUMNS, rows, txId);
}

/** Saves employees in one transaction; on any failure nothing is written. */
export function saveEmployees(employees: Employee[]): Promise<void> {
  return withDatabase((db) => inTransaction(db, (txId) => writeEmployees(db, employees, txId)));
}

/** Replaces the whole staff list with one already fetched, in one transaction. */
export function replaceEmployees(employees: Employee[]): Promise<void> {
  return withDatabase((db) =>
    inTransaction(db, async (txId) => {
      await db.execute("DELETE FROM employees", [], txId);
      await writeEmployees(db, employees, txId);
    }),
  );
}

/** Every stored employee; an empty list when the database fails. */
export async function readEmployees(): Promise<Employee[]> {
  logInfo("getting all employees");
  try {
    return await withDatabase((db) => db.select<Employee>("SELECT * FROM employees"));
  } catch (error) {
    logError("Failed to get all employees", errorText(error));
    return [];
  }
}

export function clearEmployees(): Promise<void> {
  return withDatabase(async (db) => {
    await db.execute("DELETE FROM employees");
  });
}
