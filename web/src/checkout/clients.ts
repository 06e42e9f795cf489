// The cloud's client search, shared by the credit-sale dialog and the customer picker.
import { logError } from "../platform/log";
import { cloudBody } from "../platform/cloud/client";

export interface Client {
  clientID: string;
  businessName?: string;
  ownerName?: string;
  [key: string]: unknown;
}

export const GET_CLIENTS_BY_NAME = `query GetClientsByName($clientName: String) {
  getClientsByName(clientName: $clientName) {
    body
    __typename
  }
}`;

/** The first character upper-cased (by code point), the rest as typed. */
export function capitalizeFirst(text: string): string {
  const [first = "", ...rest] = Array.from(text);
  return first.toLocaleUpperCase() + rest.join("");
}

/** Never throws: any failure answers {error}. */
export async function fetchClientsByName(name: string): Promise<{ data: string } | { error: string }> {
  try {
    const body = await cloudBody(GET_CLIENTS_BY_NAME, "getClientsByName", { clientName: capitalizeFirst(name) });
    if (body === undefined) return { error: "WentWrong" };
    return { data: body };
  } catch (e) {
    void logError("Failed to search clients", { error: e instanceof Error ? e.message : String(e) });
    return { error: "WentWrong" };
  }
}

/** The `clients` of a search answer; an unreadable answer has none. */
export function clientsOf(data: string): Client[] {
  try {
    const parsed = JSON.parse(data) as { clients?: unknown };
    return Array.isArray(parsed?.clients) ? (parsed.clients as Client[]) : [];
  } catch {
    return [];
  }
}
