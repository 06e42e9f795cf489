// The root component's one session check per page load: which screen the
// signed-in account (or nobody) gets.
//
// Mend of the check as first specified: without a connection the user's
// attributes cannot be fetched, which left a till with a stored session on
// the sign-in screen (it could not work offline). A network failure now
// falls back to the stored session's token claims and the till carries on
// offline; only the directory's answer that the session is invalid (or no
// stored session at all) signs out.
import { fetchAuthSession } from "aws-amplify/auth";
import { cognitoUserPoolsTokenProvider } from "aws-amplify/auth/cognito";
import { logError } from "../platform/log";
import { configureCloud } from "../platform/cloud/configure";
import { identity } from "../identity/adapter";
import { displayNameOf, isWorkerSession, type SessionUser, type UserAttributes } from "../identity/session";

export type SessionState = "loading" | "unverified" | "authed" | "unauth";

export interface SessionView {
  state: SessionState;
  email?: string;
  displayName?: string;
  isWorker?: boolean;
  /** The account came from the stored session because the directory could not be reached. */
  offline?: boolean;
}

type Session = { user: SessionUser; attributes: UserAttributes; offline: boolean };

export interface SessionCheckDeps {
  /** The id token's claims of the stored session, read without the network; null without one. */
  storedClaims(): Promise<Record<string, unknown> | null>;
  isWorkerSession(): Promise<{ isWorker: boolean } | { error: string }>;
  loadBusinessDetails(adminId: string): Promise<{ businessDetails: unknown } | { error: string }>;
  cacheBusinessDetails(details: unknown): Promise<unknown>;
  purgeOldDayReports?(): Promise<unknown>;
  /** Starts what a signed-in till needs first (its database, its screens' code); not waited for. */
  warmUp?(): Promise<unknown>;
}

// How long start-up waits for the cloud (the directory's answer, the business
// details) before it goes on without it: offline, a request can hang for a
// minute and more, and the till must sell.
export const STARTUP_CLOUD_TIMEOUT_MS = 5_000;

// What a failed fetch says in each engine; any other TypeError is a fault in
// our own code, not the network's.
const FAILED_FETCH = /^(failed to fetch|load failed|networkerror when attempting to fetch resource\.?)$|^could not connect/i;

/** A failure to reach the directory (no answer, a failed fetch), as against an answer from it or a fault. */
export function isNetworkFailure(error: unknown): boolean {
  if (error instanceof TypeError) return FAILED_FETCH.test(error.message);
  const name = error instanceof Error ? error.name : "";
  return name === "NetworkError" || name === "AbortError" || name === "TimeoutError";
}

// The directory's own answers are named "...Exception"; anything else that is
// no network failure is a fault and is logged as one.
const isDirectoryAnswer = (error: unknown) => error instanceof Error && /Exception$/.test(error.name);

function logFault(where: string, error: unknown): void {
  const details = error instanceof Error ? { name: error.name, error: error.message, stack: error.stack } : { error: String(error) };
  void logError(where, details);
}

/** The promise, or a TimeoutError once `ms` have passed without its answer. */
export function withTimeout<T>(promise: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(Object.assign(new Error(`${what}: no answer in ${ms} ms`), { name: "TimeoutError" })), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

/** User attributes as the stored id token's claims give them. */
export function attributesFromClaims(claims: Record<string, unknown>): UserAttributes {
  const attributes: UserAttributes = {};
  for (const [key, value] of Object.entries(claims)) {
    if (typeof value === "string") attributes[key] = value;
    else if (typeof value === "boolean" && key === "email_verified") attributes[key] = value ? "true" : "false";
  }
  return attributes;
}

async function readSession(deps: SessionCheckDeps): Promise<Session | null> {
  let user: SessionUser | null = null;
  try {
    const current = await identity().getCurrentUser();
    // A stored session: the database's opening (the key's stretch) and the
    // loading of the till's screens run while the cloud is asked.
    void deps.warmUp?.().catch(() => undefined);
    user = { userId: current.userId, username: current.username };
    if (current.signInDetails) user.signInDetails = { loginId: current.signInDetails.loginId };
    const attributes = (await withTimeout(
      identity().fetchUserAttributes(),
      STARTUP_CLOUD_TIMEOUT_MS,
      "fetchUserAttributes",
    )) as UserAttributes;
    return { user, attributes, offline: false };
  } catch (error) {
    if (!isNetworkFailure(error)) {
      if (!isDirectoryAnswer(error)) logFault("Session check failed", error);
      return null;
    }
  }
  const claims = await deps.storedClaims().catch(() => null);
  const sub = typeof claims?.sub === "string" ? claims.sub : "";
  if (!claims || !sub) return null;
  const username = typeof claims["cognito:username"] === "string" ? claims["cognito:username"] : sub;
  return { user: user ?? { userId: sub, username }, attributes: attributesFromClaims(claims), offline: true };
}

/**
 * Runs the check. `live` says whether the root component is still shown;
 * once it is not, the check stops and its result is dropped by the caller.
 */
export async function runSessionCheck(deps: SessionCheckDeps, live: () => boolean = () => true): Promise<SessionView> {
  const session = await readSession(deps);
  if (!session) return { state: "unauth" };
  try {
    const { user, attributes } = session;
    const email = attributes.email;
    const displayName = displayNameOf(attributes);
    const verified = attributes.email_verified === undefined || attributes.email_verified === "true";

    const worker = await withTimeout(deps.isWorkerSession(), STARTUP_CLOUD_TIMEOUT_MS, "isWorkerSession").catch(
      (error: unknown) => ({ error: String(error) }),
    );
    if (!live()) return { state: "loading" };
    const isWorker = !("error" in worker) && worker.isWorker;

    const adminId = attributes["custom:adminID"]?.trim() || user.userId;
    try {
      // Bounded: the stored copy serves until the cloud answers again.
      const answer = await withTimeout(deps.loadBusinessDetails(adminId), STARTUP_CLOUD_TIMEOUT_MS, "business details");
      if (!live()) return { state: "loading" };
      if ("error" in answer) throw new Error(answer.error);
      // Written without waiting, like the purge below: the screen does not
      // depend on the cached row.
      void deps.cacheBusinessDetails(answer.businessDetails).catch((error: unknown) =>
        console.error("Failed to sync business details (session stays signed in)", error),
      );
    } catch (error) {
      console.error("Failed to sync business details (session stays signed in)", error);
    }
    if (!live()) return { state: "loading" };

    // Not waited for: a database that is slow to open must not hold the
    // till on its loading cover.
    if (verified && deps.purgeOldDayReports) void deps.purgeOldDayReports().catch(() => undefined);
    return {
      state: verified ? "authed" : "unverified",
      email,
      displayName,
      isWorker,
      ...(session.offline ? { offline: true } : {}),
    };
  } catch (error) {
    logFault("Session check failed", error);
    return { state: "unauth" };
  }
}

/** The stored id token's claims, from the directory client's token store. */
export async function storedIdTokenClaims(): Promise<Record<string, unknown> | null> {
  configureCloud();
  try {
    // Tokens still valid come without the network.
    const session = await fetchAuthSession();
    const payload = session.tokens?.idToken?.payload;
    if (payload) return payload as Record<string, unknown>;
  } catch {
    // expired tokens and no network: the store still holds them
  }
  const tokens = await cognitoUserPoolsTokenProvider.authTokenStore.loadTokens();
  return (tokens?.idToken?.payload as Record<string, unknown> | undefined) ?? null;
}

export { isWorkerSession };
