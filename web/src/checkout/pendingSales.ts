// The offline queue of cloud-road sales. A queued sale is deleted only after
// the cloud reported it delivered, and keeps one clientSaleId across every
// attempt so the cloud can recognise a sale it already has.
import { withDatabase } from "../platform/db/database";
import { readSelectedBranch } from "../branches/db";
import { cloudBody } from "../platform/cloud/client";
import { logError } from "../platform/log";
import { toSaleInputs, type SaleInput, type SaleLineLike } from "./saleInput";

export interface NewPendingSale {
  date: Date;
  sales: SaleInput[];
  amountPaid: number;
  amountGiven: number;
  storeDebt: boolean;
  clientName: string;
  selectedClient: string | null;
  paymentMethod: string | null;
  cashAmount: number | null;
  cardAmount: number | null;
  clientSaleId: string;
}

export interface PendingSale extends Omit<NewPendingSale, "clientSaleId"> {
  id: number;
  clientSaleId: string;
}

export interface FlushResult {
  success: boolean;
  error?: string;
  hasLocalSales: boolean;
}

export async function enqueuePendingSale(sale: NewPendingSale): Promise<void> {
  await withDatabase((db) =>
    db.execute(
      "INSERT INTO pending_sales (date, sales, amountPaid, amountGiven, storeDebt, clientName, selectedClient, paymentMethod, cashAmount, cardAmount, clientSaleId) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      [
        sale.date.toISOString(),
        JSON.stringify(sale.sales),
        sale.amountPaid,
        sale.amountGiven,
        sale.storeDebt ? 1 : 0,
        sale.clientName,
        sale.selectedClient,
        sale.paymentMethod,
        sale.cashAmount,
        sale.cardAmount,
        sale.clientSaleId || crypto.randomUUID(),
      ],
    ),
  );
}

interface PendingRow {
  id: number;
  date: string;
  sales: string;
  amountPaid: number;
  amountGiven: number;
  storeDebt: number;
  clientName: string;
  selectedClient: string | null;
  paymentMethod: string | null;
  cashAmount: number | null;
  cardAmount: number | null;
  clientSaleId: string | null;
}

export async function listPendingSales(): Promise<PendingSale[]> {
  return withDatabase(async (db) => {
    const rows = await db.select<PendingRow>(
      "SELECT id, date, sales, amountPaid, amountGiven, storeDebt, clientName, selectedClient, paymentMethod, cashAmount, cardAmount, clientSaleId FROM pending_sales ORDER BY date",
    );
    const out: PendingSale[] = [];
    for (const row of rows) {
      let clientSaleId = row.clientSaleId;
      if (!clientSaleId) {
        clientSaleId = crypto.randomUUID();
        await db.execute("UPDATE pending_sales SET clientSaleId = ? WHERE id = ?", [clientSaleId, row.id]);
      }
      out.push({
        id: Number(row.id),
        date: new Date(row.date),
        sales: JSON.parse(row.sales) as SaleInput[],
        amountPaid: Number(row.amountPaid),
        amountGiven: Number(row.amountGiven),
        storeDebt: Boolean(row.storeDebt),
        clientName: row.clientName,
        selectedClient: row.selectedClient ?? null,
        paymentMethod: row.paymentMethod ?? null,
        cashAmount: row.cashAmount ?? null,
        cardAmount: row.cardAmount ?? null,
        clientSaleId,
      });
    }
    return out;
  });
}

export async function deletePendingSales(ids: number[]): Promise<void> {
  if (ids.length === 0) return;
  await withDatabase((db) =>
    db.execute(`DELETE FROM pending_sales WHERE id IN (${ids.map(() => "?").join(", ")})`, ids),
  );
}

export async function clearPendingSales(): Promise<void> {
  await withDatabase((db) => db.execute("DELETE FROM pending_sales"));
}

const REGISTER_OFFLINE_SALES = `mutation RegisterOfflineSales($salesList: String) {
  registerOfflineSales(salesList: $salesList) {
    body
    __typename
  }
}`;

function uploadRecord(sale: PendingSale, branchID: string | undefined): Record<string, unknown> {
  const record: Record<string, unknown> = {
    id: sale.id,
    sales: toSaleInputs(sale.sales as SaleLineLike[]),
    date: sale.date.toISOString(),
    amountPaid: sale.amountPaid,
    amountGiven: sale.amountGiven,
    storeDebt: sale.storeDebt,
    clientName: sale.clientName,
    selectedClient: sale.selectedClient,
    paymentMethod: sale.paymentMethod,
    cashAmount: sale.cashAmount,
    cardAmount: sale.cardAmount,
    clientSaleId: sale.clientSaleId,
  };
  for (const key of Object.keys(record)) if (record[key] === null || record[key] === undefined) delete record[key];
  if (branchID) record.branchID = branchID;
  return record;
}

interface UploadAnswer {
  success?: boolean;
  error?: string;
  results?: { id: unknown; success: unknown }[];
}

async function flushOnce(): Promise<FlushResult> {
  let queued: PendingSale[];
  try {
    queued = await listPendingSales();
  } catch (error) {
    logError("Failed to read queued sales", { error: String(error) });
    return { error: "WentWrong", success: false, hasLocalSales: true };
  }
  if (queued.length === 0) return { error: "NoSales", success: false, hasLocalSales: false };

  const branchID = readSelectedBranch()?.branchID;
  let answer: UploadAnswer;
  try {
    const text = await cloudBody(REGISTER_OFFLINE_SALES, "registerOfflineSales", {
      salesList: JSON.stringify(queued.map((s) => uploadRecord(s, branchID))),
    });
    if (typeof text !== "string") throw new Error("registerOfflineSales: no body");
    const parsed = JSON.parse(text) as UploadAnswer;
    answer = { error: parsed.error, success: parsed.success };
    if (Array.isArray(parsed.results)) answer.results = parsed.results;
  } catch {
    answer = { error: "WentWrong", success: false };
  }

  const queuedIds = queued.map((s) => s.id);
  let delivered: number[];
  if (answer.results) {
    delivered = answer.results.filter((r) => r.success === true).map((r) => r.id).filter((id): id is number => typeof id === "number");
  } else {
    delivered = answer.success === true ? queuedIds : [];
  }
  // Only ids of this run's rows: a stray id in the answer never deletes a sale
  // queued meanwhile.
  delivered = delivered.filter((id) => queuedIds.includes(id));
  try {
    await deletePendingSales(delivered);
  } catch (error) {
    logError("Failed to remove synced sales from the queue", { error: String(error) });
  }

  if (answer.error === "NoSales") return { error: "NoSales", success: true, hasLocalSales: false };
  // Re-listed: a sale the cloud did not confirm, or one queued during the
  // upload, means sales are still local.
  let hasLocalSales: boolean;
  try {
    hasLocalSales = (await listPendingSales()).length > 0;
  } catch {
    hasLocalSales = true;
  }
  if (answer.error || answer.success !== true) {
    return { error: answer.error || "WentWrong", success: false, hasLocalSales };
  }
  return { success: true, hasLocalSales };
}

let running: Promise<FlushResult> | null = null;

/** One flush at a time: callers during a run share that run's result. */
export function flushPendingSales(): Promise<FlushResult> {
  if (!running) {
    running = flushOnce().finally(() => {
      running = null;
    });
  }
  return running;
}
