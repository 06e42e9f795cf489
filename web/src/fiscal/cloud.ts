// The cloud back end's fiscal operations, the business id of the signed-in
// account, its tax profile, the till's registration relay and manager approval.
import { cloudBody } from "../platform/cloud/client";
import { identity } from "../identity/adapter";
import { readAdminId, saveAdminId } from "../identity/session";
import { fiscalCompleteRegistration, fiscalPrepareRegistration } from "./commands";
import { CodedError } from "./errors";
import type { FiscalStatus, ServerKey } from "./types";

export const FISCAL_QUERY = `query FiscalQuery($op: String!, $input: String) {
  fiscalQuery(op: $op, input: $input) {
    body
  }
}`;

export const FISCAL_MUTATION = `mutation FiscalMutation($op: String!, $input: String) {
  fiscalMutation(op: $op, input: $input) {
    body
  }
}`;

export const CHECK_MANAGER_PASSWORD = `mutation CheckManagerPassword($username: String, $password: String) {
  checkManagerPassword(username: $username, password: $password) {
    body
  }
}`;

/**
 * Runs a cloud fiscal operation; answers its `data`. A well-formed refusal
 * fails with CodedError (the answer's `error`, else "WentWrong"); a failed
 * request or an unreadable body fails with that error unchanged.
 */
export async function runFiscalOperation<T = unknown>(op: string, input?: unknown, mutation = false): Promise<T> {
  const variables: Record<string, unknown> = { op };
  if (input !== undefined) variables.input = JSON.stringify(input);
  const field = mutation ? "fiscalMutation" : "fiscalQuery";
  const body = await cloudBody(mutation ? FISCAL_MUTATION : FISCAL_QUERY, field, variables);
  if (body === undefined) throw new Error(`${field} answered no body`);
  const answer = JSON.parse(body) as { success?: unknown; data?: unknown; error?: unknown };
  if (answer.success !== true) {
    const code = typeof answer.error === "string" && answer.error ? answer.error : "WentWrong";
    throw new CodedError(code);
  }
  return answer.data as T;
}

/**
 * The business id of the signed-in account (custom:adminID, else
 * custom:adminId, else the user's own id), remembered for offline use; the
 * remembered one when the directory cannot be read. Never fails.
 */
export async function resolveAdminId(): Promise<string | undefined> {
  try {
    const user = await identity().getCurrentUser();
    const attributes = (await identity().fetchUserAttributes()) as Record<string, string | undefined>;
    const id =
      attributes["custom:adminID"]?.trim() || attributes["custom:adminId"]?.trim() || attributes.sub?.trim() || user.userId.trim();
    if (id) saveAdminId(id);
    return id || undefined;
  } catch {
    return readAdminId();
  }
}

export type TaxProfile = Record<string, unknown> & {
  country?: string;
  configured?: boolean;
  vatRates?: { id: string; bp: number; label: string; active: boolean }[];
  defaultVatBp?: number;
  cashRounding?: string;
  legalName?: string;
  vatNumber?: string;
};

export const TAX_PROFILE_PREFIX = "marlune.taxProfile.";

/** The business's tax profile from the cloud, kept for offline use; the kept one when the load fails. */
export async function loadTaxProfile(adminId: string): Promise<TaxProfile> {
  const key = TAX_PROFILE_PREFIX + adminId;
  try {
    const profile = await runFiscalOperation<TaxProfile>("taxProfile.get");
    try {
      localStorage.setItem(key, JSON.stringify(profile));
    } catch {
      // storage failures are ignored
    }
    return profile;
  } catch (failure) {
    let cached: string | null;
    try {
      cached = localStorage.getItem(key);
    } catch {
      cached = null;
    }
    if (cached !== null) {
      try {
        return JSON.parse(cached) as TaxProfile;
      } catch {
        // an unreadable cache counts as none
      }
    }
    throw failure;
  }
}

/** Registers this till with the cloud: prepare, relay, complete; the first failing step ends it. */
export async function registerTill(adminId: string, name?: string): Promise<FiscalStatus> {
  const proposal = await fiscalPrepareRegistration(adminId);
  const input: Record<string, unknown> = { installId: proposal.installId, spki: proposal.spki, pop: proposal.pop };
  const trimmedName = name?.trim();
  if (trimmedName) input.name = trimmedName;
  const answer = await runFiscalOperation<{ registration: string; regSig: string; serverKey: ServerKey }>(
    "till.register",
    input,
    true,
  );
  return fiscalCompleteRegistration(adminId, answer.registration, answer.regSig, answer.serverKey);
}

/**
 * Asks the cloud to approve with a manager's e-mail and password. A refusal
 * fails with CodedError "NoPermission" or "InvalidCredentials"; a failed
 * request passes through unchanged.
 */
export async function verifyManagerPassword(username: string, password: string): Promise<void> {
  const body = await cloudBody(CHECK_MANAGER_PASSWORD, "checkManagerPassword", { username, password });
  let answer: { success?: unknown; message?: unknown } = {};
  try {
    answer = JSON.parse(body ?? "{}") as typeof answer;
  } catch {
    answer = {};
  }
  if (answer?.success === true) return;
  throw new CodedError(answer?.message === "NoPermission" ? "NoPermission" : "InvalidCredentials");
}
