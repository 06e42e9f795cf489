// The cloud's branch list, one page per request.
import { cloudBody } from "../platform/cloud/client";

export const GET_BRANCHES = `query GetBranches($lastKey: String, $limit: Int) {
  getBranches(lastKey: $lastKey, limit: $limit) {
    body
    __typename
  }
}`;

export interface BranchEntry {
  branch?: { branchID?: unknown; name?: unknown; place?: unknown } | null;
}

/** One page: `branches`, the next page's cursor `lastKey` (absent on the last), or `error`. */
export interface BranchPage {
  branches?: BranchEntry[] | null;
  lastKey?: unknown;
  error?: unknown;
}

/** Asks one page; `lastKey` is the previous page's cursor as JSON text. */
export async function queryBranchPage(limit: number, lastKey?: string): Promise<BranchPage> {
  const variables: Record<string, unknown> = lastKey === undefined ? { limit } : { lastKey, limit };
  const body = await cloudBody(GET_BRANCHES, "getBranches", variables);
  if (body === undefined || body === "") return {};
  const parsed: unknown = JSON.parse(body);
  return parsed !== null && typeof parsed === "object" ? (parsed as BranchPage) : {};
}
