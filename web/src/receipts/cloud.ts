// Product returns recorded in the cloud, for tills that sell through it.
import { logError } from "../platform/log";
import { cloudBody } from "../platform/cloud/client";
import { errorText } from "../platform/db/database";

export const GET_SALES_BY_PRODUCT_ID = `query GetSalesByProductID($productID: String, $lastKey: String, $limit: String, $date: String) {
  getSalesByProductID(productID: $productID, lastKey: $lastKey, limit: $limit, date: $date) {
    body
    __typename
  }
}`;

const CREATE_NEW_PRODUCT_RETURN = `mutation CreateNewProductReturn($input: String) {
  createNewProductReturn(input: $input) {
    body
  }
}`;

export interface SoldItem {
  saleID: string;
  soldAt: string;
  quantity: number;
  /** What earlier returns took from this sale, when the cloud tells. */
  returnedQuantity?: number;
  total: number;
  productName?: string;
}

/** What is left to return of a sold line: its quantity less earlier returns. */
export function leftToReturn(sale: SoldItem): number {
  const sold = Number(sale.quantity);
  const returned = Number(sale.returnedQuantity ?? 0);
  if (!Number.isFinite(sold)) return 0;
  return Math.max(sold - (Number.isFinite(returned) ? returned : 0), 0);
}

export interface ReturnRecord {
  productID: string;
  saleID?: string;
  soldAt?: string;
  returnType: "CUSTOMER_RETURN" | "SUPPLIER_RETURN";
  reason: "DAMAGED" | "EXPIRED" | "WRONG_PRODUCT" | "DEFECTIVE" | "OTHER";
  quantity: number;
  stockAction: "RESTOCK" | "REMOVE_FROM_STOCK" | "WRITE_OFF";
  note: string;
  createdByName?: string;
  creditNote?: string;
}

/** The credit note the cloud gives for a return; amounts in cents. */
export interface ReturnCreditNote {
  number: string;
  amount: number;
  productName?: string;
  quantity?: number;
  date?: string;
  vatRateBp?: number;
  ht?: number;
  tva?: number;
  originalReceiptNo?: string;
  [key: string]: unknown;
}

/** A return's answer as the dialog and the follow-ups read it. */
export interface ReturnAnswer {
  success: boolean;
  error?: string;
  creditNote?: ReturnCreditNote;
}

export async function getSoldItemsByProduct(productID: string): Promise<{ sales: SoldItem[]; error?: string }> {
  try {
    const text = await cloudBody(GET_SALES_BY_PRODUCT_ID, "getSalesByProductID", { productID, limit: "50" });
    const body = JSON.parse(text ?? "{}") as { sales?: unknown };
    return { sales: Array.isArray(body.sales) ? (body.sales as SoldItem[]) : [] };
  } catch (error) {
    void logError("getSoldItemsByProduct failed", { error: errorText(error) });
    return { sales: [], error: "WentWrong" };
  }
}

export async function createProductReturn(
  record: ReturnRecord,
): Promise<{ success: true; creditNote?: ReturnCreditNote } | { success: false; error: string }> {
  try {
    const text = await cloudBody(CREATE_NEW_PRODUCT_RETURN, "createNewProductReturn", { input: JSON.stringify(record) });
    const body = JSON.parse(text ?? "{}") as { error?: string; creditNote?: ReturnCreditNote };
    if (body.error) return { success: false, error: body.error };
    return { success: true, creditNote: body.creditNote };
  } catch (error) {
    void logError("createProductReturn failed", { error: errorText(error) });
    return { success: false, error: "WentWrong" };
  }
}
