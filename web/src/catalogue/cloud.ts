// The catalogue and staff as the cloud gives them. The loads never throw:
// a failure answers { error: "FailedToLoadData" }.
import { logError } from "../platform/log";
import type { ProductWithItems } from "./db";
import type { Employee } from "../staff/db";
import { cloudBody } from "../platform/cloud/client";

export const GET_PRODUCTS_WITH_ITEMS_AND_EMPLOYEES = `query GetProductsWithItemsAndEmployees {
  getProductsWithItemsAndEmployees {
    body
    __typename
  }
}`;

export const GET_PRODUCTS_WITH_ITEMS = `query GetProductsWithItems($allBranches: Boolean) {
  getProductsWithItems(allBranches: $allBranches) {
    body
    __typename
  }
}`;

export type LoadFailure = { error: "FailedToLoadData" };
const FAILED: LoadFailure = { error: "FailedToLoadData" };

type Body = { products?: ProductWithItems[]; employees?: Employee[]; error?: unknown };

async function loadBody(query: string, field: string, what: string): Promise<Body | undefined> {
  try {
    const text = await cloudBody(query, field);
    const body: unknown = text === undefined ? undefined : JSON.parse(text);
    if (body === null || typeof body !== "object") throw new Error(`${field} answered no body`);
    if ((body as Body).error !== undefined && (body as Body).error !== null) throw new Error(String((body as Body).error));
    return body as Body;
  } catch (error) {
    logError(`Failed to load ${what}`, { error: error instanceof Error ? error.message : String(error) });
    return undefined;
  }
}

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** The business's catalogue and staff (the till's branch is filtered by the caller). */
export async function fetchProductsAndEmployees(): Promise<
  { products: ProductWithItems[]; employees: Employee[] } | LoadFailure
> {
  const body = await loadBody(GET_PRODUCTS_WITH_ITEMS_AND_EMPLOYEES, "getProductsWithItemsAndEmployees", "products and employees");
  return body ? { products: list(body.products), employees: list(body.employees) } : FAILED;
}

/** The business's catalogue alone. */
export async function fetchProducts(): Promise<{ products: ProductWithItems[] } | LoadFailure> {
  const body = await loadBody(GET_PRODUCTS_WITH_ITEMS, "getProductsWithItems", "products");
  return body ? { products: list(body.products) } : FAILED;
}
