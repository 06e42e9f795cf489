// Who is signed in: user, attributes, groups, display name, business id,
// and the account password check through the cloud.
import { logError, logWarn } from "../platform/log";
import type { Employee } from "../staff/db";
import { cloudBody } from "../platform/cloud/client";
import { cloudConfig } from "../platform/config";
import { identity } from "./adapter";

export type UserAttributes = Partial<Record<string, string>>;

export interface SessionUser {
  userId: string;
  username: string;
  signInDetails?: { loginId?: string; authFlowType?: string };
}

export type SessionAnswer = { user: SessionUser; attributes: UserAttributes } | { error: string };

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The signed-in account, its attributes fetched from the directory; {error} without one or offline. */
export async function getSessionUser(): Promise<SessionAnswer> {
  try {
    const { userId, username, signInDetails } = await identity().getCurrentUser();
    const attributes = (await identity().fetchUserAttributes()) as UserAttributes;
    const user: SessionUser = { userId, username };
    if (signInDetails) user.signInDetails = { loginId: signInDetails.loginId, authFlowType: signInDetails.authFlowType };
    return { user, attributes };
  } catch (e) {
    return { error: text(e) };
  }
}

/** A token's `cognito:groups`: a single name counts as a list of one, none as empty. */
export function groupsOf(payload: Record<string, unknown> | undefined): string[] {
  const claim = payload?.["cognito:groups"];
  if (Array.isArray(claim)) return claim.map(String);
  if (typeof claim === "string") return [claim];
  return [];
}

async function tokenPayloads() {
  const session = await identity().fetchAuthSession();
  return {
    access: session.tokens?.accessToken?.payload as Record<string, unknown> | undefined,
    id: session.tokens?.idToken?.payload as Record<string, unknown> | undefined,
  };
}

/** True when the access token's groups hold "Managers" or "Admins"; false on any failure. */
export async function isManagerSession(): Promise<boolean> {
  try {
    const groups = groupsOf((await tokenPayloads()).access);
    return groups.includes("Managers") || groups.includes("Admins");
  } catch {
    return false;
  }
}

/** {isWorker}: the union of both tokens' groups holds the configured worker group (none by default). */
export async function isWorkerSession(
  workerGroupName: string = cloudConfig.workerGroupName,
): Promise<{ isWorker: boolean } | { error: string }> {
  try {
    const { access, id } = await tokenPayloads();
    const group = workerGroupName.trim();
    const groups = new Set([...groupsOf(access), ...groupsOf(id)]);
    return { isWorker: group !== "" && groups.has(group) };
  } catch (e) {
    return { error: text(e) };
  }
}

const trimmed = (value: string | undefined) => value?.trim() ?? "";
const emailName = (email: string) => (email.includes("@") ? email.slice(0, email.indexOf("@")) : email);

/** The first non-empty of: given and family name, name, nickname, preferred user name, the e-mail's name. */
export function displayNameOf(attributes: UserAttributes | undefined): string | undefined {
  if (!attributes) return undefined;
  const candidates = [
    [trimmed(attributes.given_name), trimmed(attributes.family_name)].filter(Boolean).join(" "),
    trimmed(attributes.name),
    trimmed(attributes.nickname),
    trimmed(attributes.preferred_username),
    trimmed(emailName(trimmed(attributes.email))),
  ];
  return candidates.find((c) => c !== "") || undefined;
}

const firstOf = (...values: (string | undefined)[]) => values.map(trimmed).find((v) => v !== "");

/** The Employee record of an account that logs in to the till with its password. */
export function managerAsEmployee(userId: string, attributes: UserAttributes): Employee {
  const nameWords = trimmed(attributes.name).split(/\s+/).filter(Boolean);
  const email = trimmed(attributes.email);
  return {
    employeeID: userId,
    managerID: userId,
    adminID: firstOf(attributes["custom:adminId"], attributes["custom:adminID"]) ?? userId.trim(),
    branchID: firstOf(attributes["custom:branchId"], attributes["custom:branchID"]) ?? "no-branch",
    firstname: firstOf(attributes.given_name, nameWords[0], email ? emailName(email) : undefined) ?? "Manager",
    lastname: firstOf(attributes.family_name, nameWords.slice(1).join(" ")) ?? "",
    phone: attributes.phone_number ?? null,
    country: null,
    city: null,
    address: null,
    email: attributes.email ?? null,
    securityCode: 0,
  };
}

export const CHECK_USER_PASSWORD = `mutation CheckUserPassword($username: String, $password: String) {
  checkUserPassword(username: $username, password: $password) {
    body
    __typename
  }
}`;

function parseJson(value: unknown): unknown {
  if (typeof value !== "string") return value;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

/** Whether a checkUserPassword body says the password was accepted. */
export function passwordAccepted(body: string | undefined): boolean {
  if (!body) return false;
  const answer = parseJson(body) as { loggedIn?: unknown; statusCode?: unknown; body?: unknown } | undefined;
  if (!answer || typeof answer !== "object") return false;
  if (answer.loggedIn === true) return true;
  if (answer.statusCode !== 200) return false;
  const inner = parseJson(answer.body) as { loggedIn?: unknown } | undefined;
  return !!inner && typeof inner === "object" && inner.loggedIn === true;
}

/** Checks the signed-in account's password through the cloud; false on refusal and on any failure. */
export async function verifyAccountPassword(password: string): Promise<boolean> {
  try {
    let username: string | undefined;
    const session = await getSessionUser();
    if ("user" in session) {
      username = firstOf(
        session.attributes.email,
        session.attributes.preferred_username,
        session.user.username,
        session.user.signInDetails?.loginId,
      );
    } else {
      // Offline the attributes cannot be read; the stored user still names the account.
      const user = await identity().getCurrentUser();
      username = firstOf(user.username, user.signInDetails?.loginId);
    }
    if (!username || !password) return false;
    const body = await cloudBody(CHECK_USER_PASSWORD, "checkUserPassword", { username, password });
    if (passwordAccepted(body)) return true;
    void logWarn("checkUserPassword rejected the password", { username, body });
    return false;
  } catch (e) {
    void logError("verifyUserPasswordWithLambda threw (treated as failed login)", { error: text(e) });
    return false;
  }
}

export const ADMIN_ID_KEY = "marlune.adminId";

export function saveAdminId(id: string): void {
  try {
    localStorage.setItem(ADMIN_ID_KEY, id.trim());
  } catch {
    // storage failures are ignored
  }
}

export function readAdminId(): string | undefined {
  try {
    return localStorage.getItem(ADMIN_ID_KEY)?.trim() || undefined;
  } catch {
    return undefined;
  }
}

export function clearAdminId(): void {
  try {
    localStorage.removeItem(ADMIN_ID_KEY);
  } catch {
    // storage failures are ignored
  }
}

/** Signs the account out of the directory; its tokens are dropped. */
export async function signOutAccount(): Promise<void> {
  await identity().signOut();
}

/** Loads the page anew at `path`; the root component chooses the screen from the account, not the path. */
export function navigateTo(path: string): void {
  window.location.assign(path);
}
