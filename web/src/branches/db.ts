// The till's branch: the cloud's list (kept for offline starts), the branch
// this till sells for, and whether the user must choose one.
import { logWarn } from "../platform/log";
import { queryBranchPage } from "./cloud";
import { getSessionUser } from "../identity";
import { isNoBranch } from "./branchIds";
import { errorText } from "../platform/db/database";

export { isNoBranch };

export interface Branch {
  branchID: string;
  name: string;
  place?: string;
}

export const BRANCHES_KEY = "marlune.branches";
export const SELECTED_BRANCH_KEY = "marlune.selectedBranch";
const PAGE_SIZE = 100;

function readStored(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

function writeStored(key: string, value: unknown): void {
  try {
    if (value === undefined || value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Storage failures are ignored: the till goes on with what it has.
  }
}

function asBranch(value: unknown): Branch | undefined {
  if (value === null || typeof value !== "object") return undefined;
  const { branchID, name, place } = value as Record<string, unknown>;
  if (typeof branchID !== "string" || branchID === "") return undefined;
  const branch: Branch = { branchID, name: typeof name === "string" && name !== "" ? name : branchID };
  if (typeof place === "string" && place !== "") branch.place = place;
  return branch;
}

function storedBranches(): Branch[] {
  const value = readStored(BRANCHES_KEY);
  if (!Array.isArray(value)) return [];
  return value.map(asBranch).filter((b): b is Branch => b !== undefined);
}

const text = (value: unknown): string | undefined =>
  value === undefined || value === null || value === "" ? undefined : String(value);

/** Every branch of the business, sorted by name; the stored list when the cloud fails. */
export async function fetchBranches(): Promise<Branch[]> {
  try {
    const branches: Branch[] = [];
    const cursors = new Set<string>();
    let lastKey: string | undefined;
    for (;;) {
      const page = await queryBranchPage(PAGE_SIZE, lastKey);
      if (page.error !== undefined && page.error !== null) throw new Error(String(page.error));
      for (const entry of page.branches ?? []) {
        const id = text(entry?.branch?.branchID);
        if (id === undefined) continue;
        const branch: Branch = { branchID: id, name: text(entry?.branch?.name) ?? id };
        const place = text(entry?.branch?.place);
        if (place !== undefined) branch.place = place;
        branches.push(branch);
      }
      if (page.lastKey === undefined || page.lastKey === null) break;
      lastKey = JSON.stringify(page.lastKey);
      // A cursor that comes back would page for ever.
      if (cursors.has(lastKey)) throw new Error("the branch list repeats a page");
      cursors.add(lastKey);
    }
    branches.sort((a, b) => a.name.localeCompare(b.name));
    writeStored(BRANCHES_KEY, branches);
    return branches;
  } catch (error) {
    logWarn("Branches unavailable", { error: errorText(error) });
    return storedBranches();
  }
}

/** The branch this till sells for; nothing when it sells for the whole business. */
export function readSelectedBranch(): Branch | undefined {
  return asBranch(readStored(SELECTED_BRANCH_KEY));
}

/** Stores the till's branch; nothing removes it. */
export function saveSelectedBranch(branch: Branch | null | undefined): void {
  writeStored(SELECTED_BRANCH_KEY, branch ?? undefined);
}

export function clearBranchStore(): void {
  writeStored(SELECTED_BRANCH_KEY, undefined);
  writeStored(BRANCHES_KEY, undefined);
}

/** Whether a record of this branch belongs to the till's branch. */
export function belongsToSelectedBranch(branchId: string | null | undefined): boolean {
  const selected = readSelectedBranch();
  if (!selected || isNoBranch(branchId)) return true;
  return String(branchId).trim() === selected.branchID;
}

/** True when the signed-in account is bound to one branch. */
export async function accountHasFixedBranch(): Promise<boolean> {
  const session = await getSessionUser();
  const attributes = "attributes" in session ? session.attributes : {};
  return !isNoBranch(text(attributes["custom:branchId"]) ?? text(attributes["custom:branchID"]));
}

export interface BranchChoice {
  choose: boolean;
  branches: Branch[];
}

/** Decides whether the user must pick a branch, refreshing the stored choice. */
export async function resolveBranchChoice(): Promise<BranchChoice> {
  if (await accountHasFixedBranch()) {
    saveSelectedBranch(undefined);
    return { choose: false, branches: [] };
  }
  const branches = await fetchBranches();
  if (branches.length <= 1) {
    saveSelectedBranch(undefined);
    return { choose: false, branches };
  }
  const selected = readSelectedBranch();
  const current = selected && branches.find((b) => b.branchID === selected.branchID);
  if (current) {
    saveSelectedBranch(current);
    return { choose: false, branches };
  }
  return { choose: true, branches };
}
