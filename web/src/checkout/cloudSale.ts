// The cloud road of a sale, for a till that is not fiscally registered: the
// cloud answers with a receipt number and VAT breakdown, or the sale waits in
// the offline queue.
import { cloudGraphql, GraphqlError } from "../platform/cloud/client";
import { readSelectedBranch } from "../branches/db";
import { logError } from "../platform/log";
import { toCents } from "./draft";
import { addToDayReport } from "./dayReport";
import { enqueuePendingSale, type NewPendingSale } from "./pendingSales";
import { toSaleInputs, type SaleLineLike } from "./saleInput";
import type { CloudReceipt, FiscalPayment, PaymentSummary, ReceiptFiscalInfo } from "./types";

export interface ChosenClient {
  [key: string]: unknown;
}

const REGISTER_SALES = `mutation RegisterSales($sales: [SaleInput!]!, $date: String, $amountPaid: Float, $amountGiven: Float, $storeDebt: Boolean, $clientName: String, $selectedClient: String, $authenticated: Boolean, $paymentMethod: String, $cashAmount: Float, $cardAmount: Float, $clientSaleId: String, $branchID: String) {
  registerSales(sales: $sales, date: $date, amountPaid: $amountPaid, amountGiven: $amountGiven, storeDebt: $storeDebt, clientName: $clientName, selectedClient: $selectedClient, authenticated: $authenticated, paymentMethod: $paymentMethod, cashAmount: $cashAmount, cardAmount: $cardAmount, clientSaleId: $clientSaleId, branchID: $branchID) {
    body
  }
}`;

const SAVE_SALES_WITH_PASSWORD = `mutation SaveSalesWithPassword($username: String, $password: String, $sales: [SaleInput!]!, $profileID: String, $adminID: String, $managerID: String, $date: String, $amountPaid: Float, $amountGiven: Float, $storeDebt: Boolean, $clientName: String, $selectedClient: String, $paymentMethod: String, $cashAmount: Float, $cardAmount: Float, $clientSaleId: String, $branchID: String) {
  saveSalesWithPassword(username: $username, password: $password, sales: $sales, profileID: $profileID, adminID: $adminID, managerID: $managerID, date: $date, amountPaid: $amountPaid, amountGiven: $amountGiven, storeDebt: $storeDebt, clientName: $clientName, selectedClient: $selectedClient, paymentMethod: $paymentMethod, cashAmount: $cashAmount, cardAmount: $cardAmount, clientSaleId: $clientSaleId, branchID: $branchID) {
    body
  }
}`;

interface CloudSaleBody {
  success?: boolean;
  error?: string;
  type?: string;
  receiptNo?: string;
  vat?: CloudReceipt["vat"];
  rounding?: number;
}

function receiptOf(body: CloudSaleBody): CloudReceipt {
  return { receiptNo: body.receiptNo, vat: body.vat, rounding: body.rounding };
}

function bodyOf(data: Record<string, { body?: string | null } | null>, field: string): CloudSaleBody {
  const text = data?.[field]?.body;
  if (typeof text !== "string") throw new Error(`${field}: no body`);
  return JSON.parse(text) as CloudSaleBody;
}

export function cloudReceiptInfo(
  receipt: CloudReceipt | undefined,
  summary: PaymentSummary | undefined,
  amountPaid: number,
  amountGiven: number,
): ReceiptFiscalInfo | undefined {
  if (!receipt?.receiptNo || !receipt.vat) return undefined;
  const r = Number(receipt.rounding) || 0;
  const ht = Number(receipt.vat.ht) || 0;
  const tva = Number(receipt.vat.tva) || 0;
  const total = ht + tva;
  const paid = Math.min(toCents(amountPaid), total + r);
  const card = summary?.paymentMethod === "CARD" ? paid : Math.min(toCents(summary?.cardAmount), paid);
  const cash = paid - card;
  const credit = Math.max(total + r - paid, 0);
  const given = toCents(amountGiven);
  const payments: FiscalPayment[] = [];
  if (cash > 0) payments.push({ method: "CASH", amount: cash });
  if (card > 0) payments.push({ method: "CARD", amount: card });
  if (credit > 0) payments.push({ method: "CREDIT", amount: credit });
  return {
    ticketNo: receipt.receiptNo,
    vat: receipt.vat.rates ?? [],
    ht,
    tva,
    credit,
    change: given > cash ? given - cash : 0,
    payments,
    rounding: r,
  };
}

export function withCloudVatRates<T extends { vatRateBp?: number | null }>(lines: T[], receipt: CloudReceipt): T[] {
  const rates = receipt.vat?.lines;
  return lines.map((line, i) =>
    Array.isArray(rates) && typeof rates[i] === "number" ? { ...line, vatRateBp: rates[i] } : line,
  );
}

/**
 * A cloud that takes the request and never answers must not hold the cashier:
 * after this long the sale counts as a network failure and is queued. Its
 * clientSaleId makes the later upload register it once even if the cloud did
 * get the first request.
 */
export const ONLINE_SALE_TIMEOUT_MS = 15_000;

function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error("cloud sale timed out")), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export type OnlineSaleResult =
  | { success: true; networkError: false; receipt: CloudReceipt; bill: ReceiptFiscalInfo | undefined }
  | { success: false; error: string; networkError: boolean };

/** One cloud-road sale, as the online call and the offline queue take it. */
export interface CloudSaleRequest {
  employeeId: string;
  sellerName: string;
  sales: SaleLineLike[];
  amountPaid: number;
  amountGiven: number;
  storeDebt: boolean;
  clientName: string;
  selectedClient?: ChosenClient | null;
  payment?: PaymentSummary;
  clientSaleId: string;
  /** When the sale was made; now if not given. */
  date?: Date;
}

export async function registerSaleOnline(req: CloudSaleRequest): Promise<OnlineSaleResult> {
  const { employeeId, sellerName, amountPaid, amountGiven, payment: summary } = req;
  const inputs = toSaleInputs(req.sales);
  let body: CloudSaleBody;
  try {
    const request = cloudGraphql<Record<string, { body?: string | null } | null>>(REGISTER_SALES, {
      sales: inputs,
      date: (req.date ?? new Date()).toISOString(),
      amountPaid,
      amountGiven,
      storeDebt: req.storeDebt,
      clientName: req.clientName,
      selectedClient: req.selectedClient ? JSON.stringify(req.selectedClient) : "",
      paymentMethod: summary?.paymentMethod ?? "CASH",
      cashAmount: summary?.cashAmount ?? null,
      cardAmount: summary?.cardAmount ?? null,
      clientSaleId: req.clientSaleId,
      branchID: readSelectedBranch()?.branchID ?? null,
    });
    body = bodyOf(await withTimeout(request, ONLINE_SALE_TIMEOUT_MS), "registerSales");
  } catch (error) {
    return { error: "WentWrong", success: false, networkError: !(error instanceof GraphqlError) };
  }
  if (body.error || body.success !== true) {
    return { error: body.error || "WentWrong", success: false, networkError: false };
  }
  const receipt = receiptOf(body);
  const bill = cloudReceiptInfo(receipt, summary, amountPaid, amountGiven);
  await addToDayReport(employeeId, withCloudVatRates(inputs as SaleLineLike[], receipt), amountPaid, amountGiven, sellerName, bill);
  return { success: true, networkError: false, receipt, bill };
}

export interface ApprovalSaleRequest {
  username: string;
  password: string;
  sales: SaleLineLike[];
  profileID: string;
  adminID: string;
  managerID: string;
  amountPaid: number;
  amountGiven: number;
  storeDebt: boolean;
  clientName: string;
  selectedClient?: string | null;
  payment?: PaymentSummary;
  clientSaleId: string;
}

export type ApprovalSaleResult =
  | { success: boolean; error?: string; type?: string; receipt: CloudReceipt }
  | { success: false; error: "WentWrong" };

/** The manager's password travels only in this request: never stored or logged. */
export async function saveSaleWithApproval(req: ApprovalSaleRequest): Promise<ApprovalSaleResult> {
  try {
    const result = await cloudGraphql<Record<string, { body?: string | null } | null>>(SAVE_SALES_WITH_PASSWORD, {
      username: req.username,
      password: req.password,
      sales: toSaleInputs(req.sales),
      profileID: req.profileID,
      adminID: req.adminID,
      managerID: req.managerID,
      date: new Date().toISOString(),
      amountPaid: req.amountPaid,
      amountGiven: req.amountGiven,
      storeDebt: req.storeDebt,
      clientName: req.clientName,
      selectedClient: req.selectedClient ?? "",
      paymentMethod: req.payment?.paymentMethod ?? "CASH",
      cashAmount: req.payment?.cashAmount ?? null,
      cardAmount: req.payment?.cardAmount ?? null,
      clientSaleId: req.clientSaleId,
      branchID: readSelectedBranch()?.branchID ?? null,
    });
    const body = bodyOf(result, "saveSalesWithPassword");
    return { success: body.success === true, error: body.error, type: body.type, receipt: receiptOf(body) };
  } catch {
    return { success: false, error: "WentWrong" };
  }
}

/** The queue's row for a request: what the later upload sends. */
export function pendingSaleOf(req: CloudSaleRequest): NewPendingSale {
  return {
    date: req.date ?? new Date(),
    sales: toSaleInputs(req.sales),
    amountPaid: req.amountPaid,
    amountGiven: req.amountGiven,
    storeDebt: req.storeDebt,
    clientName: req.clientName,
    selectedClient: req.selectedClient ? JSON.stringify(req.selectedClient) : null,
    paymentMethod: req.payment?.paymentMethod ?? null,
    cashAmount: req.payment?.cashAmount ?? null,
    cardAmount: req.payment?.cardAmount ?? null,
    clientSaleId: req.clientSaleId,
  };
}

export async function queueSaleOffline(req: CloudSaleRequest): Promise<{ error?: "WentWrong" }> {
  if (req.sales.length === 0) return {};
  const sale = pendingSaleOf(req);
  try {
    await enqueuePendingSale(sale);
  } catch (error) {
    logError("Failed to queue sale offline", { error: String(error) });
    return { error: "WentWrong" };
  }
  await addToDayReport(req.employeeId, sale.sales as SaleLineLike[], req.amountPaid, req.amountGiven, req.sellerName);
  return {};
}

export type CloudSaleResult =
  | { ok: true; receipt?: CloudReceipt; fiscal?: ReceiptFiscalInfo }
  | { ok: false; error: string };

/**
 * The cloud road as one call: online when the till is, queued when it is not
 * or when the cloud cannot be reached; a sale the cloud refuses is not queued.
 */
export async function sellOnCloud(req: CloudSaleRequest, online: boolean): Promise<CloudSaleResult> {
  if (online) {
    const answer = await registerSaleOnline(req);
    if (answer.success) return { ok: true, receipt: answer.receipt, fiscal: answer.bill };
    if (!answer.networkError) return { ok: false, error: answer.error || "WentWrong" };
  }
  const queued = await queueSaleOffline(req);
  return queued.error ? { ok: false, error: queued.error } : { ok: true };
}
