import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeSession, type FakeSessionOptions } from "../identity/testing";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import {
  attributesFromClaims,
  isNetworkFailure,
  runSessionCheck,
  STARTUP_CLOUD_TIMEOUT_MS,
  type SessionCheckDeps,
} from "./sessionCheck";

const named = (name: string) => Object.assign(new Error(name), { name });

function deps(over: Partial<SessionCheckDeps> = {}) {
  const calls = { business: [] as string[], cached: [] as unknown[], purged: 0, opened: 0 };
  const d: SessionCheckDeps = {
    storedClaims: async () => null,
    isWorkerSession: async () => ({ isWorker: false }),
    loadBusinessDetails: async (adminId) => {
      calls.business.push(adminId);
      return { businessDetails: { adminID: adminId } };
    },
    cacheBusinessDetails: async (details) => calls.cached.push(details),
    purgeOldDayReports: async () => {
      calls.purged += 1;
    },
    warmUp: async () => {
      calls.opened += 1;
    },
    ...over,
  };
  return { d, calls };
}

let uninstall = () => {};
let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
});
afterEach(() => {
  uninstall();
  native.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});
const session = (options: FakeSessionOptions) => {
  uninstall = installFakeSession(options).uninstall;
};

describe("runSessionCheck", () => {
  it.each([
    ["nobody signed in", { signedIn: false }, "unauth"],
    ["verified", { attributes: { email: "a@b.test", email_verified: "true" } }, "authed"],
    ["no email_verified", { attributes: { email: "a@b.test" } }, "authed"],
    ["email_verified false", { attributes: { email: "a@b.test", email_verified: "false" } }, "unverified"],
  ] as const)("%s gives %s", async (_label, options, state) => {
    session(options as FakeSessionOptions);
    const { d, calls } = deps();
    const view = await runSessionCheck(d);
    expect(view.state).toBe(state);
    expect(calls.purged).toBe(state === "authed" ? 1 : 0);
    // The database opens beside the cloud's answers only for a stored session.
    expect(calls.opened).toBe(state === "unauth" ? 0 : 1);
  });

  it("loads the business under custom:adminID, else under the user's own id, and caches it", async () => {
    session({ userId: "owner-1", attributes: { email: "a@b.test", "custom:adminID": " biz-7 " } });
    let { d, calls } = deps();
    await runSessionCheck(d);
    expect(calls.business).toEqual(["biz-7"]);
    expect(calls.cached).toEqual([{ adminID: "biz-7" }]);
    uninstall();
    session({ userId: "owner-1", attributes: { email: "a@b.test" } });
    ({ d, calls } = deps());
    await runSessionCheck(d);
    expect(calls.business).toEqual(["owner-1"]);
  });

  it("stays signed in when the business details fail", async () => {
    session({ attributes: { email: "a@b.test" } });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const { d, calls } = deps({ loadBusinessDetails: async () => ({ error: "WentWrong" }) });
    expect((await runSessionCheck(d)).state).toBe("authed");
    expect(calls.cached).toEqual([]);
    expect(logged.mock.calls[0][0]).toBe("Failed to sync business details (session stays signed in)");
  });

  it("sets the worker flag only on a yes without error", async () => {
    session({ attributes: { given_name: "Ana", family_name: "Kola" } });
    const cases = [
      [{ isWorker: true }, true],
      [{ isWorker: false }, false],
      [{ error: "boom" }, false],
    ] as const;
    for (const [answer, isWorker] of cases) {
      const view = await runSessionCheck(deps({ isWorkerSession: async () => answer }).d);
      expect(view).toMatchObject({ state: "authed", isWorker, displayName: "Ana Kola" });
    }
  });

  it("offline with a stored session carries on with the session's claims", async () => {
    session({ offline: true, attributes: { email: "x@y.test" } });
    const claims = { sub: "owner-1", email: "demo@b.test", email_verified: true, given_name: "Dea", "custom:adminID": "biz-7", exp: 1 };
    const { d, calls } = deps({
      storedClaims: async () => claims,
      loadBusinessDetails: async () => Promise.reject(named("NetworkError")),
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const view = await runSessionCheck(d);
    expect(view).toMatchObject({ state: "authed", offline: true, email: "demo@b.test", displayName: "Dea" });
    expect(calls.cached).toEqual([]);
  });

  it("offline without a stored session, or an answer that the session is invalid, signs out", async () => {
    session({ offline: true });
    expect((await runSessionCheck(deps().d)).state).toBe("unauth");
    uninstall();
    session({ overrides: { fetchUserAttributes: async () => Promise.reject(named("NotAuthorizedException")) } });
    const { d } = deps({ storedClaims: async () => ({ sub: "owner-1" }) });
    expect((await runSessionCheck(d)).state).toBe("unauth");
  });

  it("a fault in the session read is logged as an error and signs out, never taken for offline", async () => {
    const claims = { sub: "owner-1", email: "demo@b.test" };
    session({ overrides: { fetchUserAttributes: async () => Promise.reject(new TypeError("attributes.map is not a function")) } });
    const view = await runSessionCheck(deps({ storedClaims: async () => claims }).d);
    expect(view).toEqual({ state: "unauth" });
    expect(native.logs.map((l) => [l.level, l.message.split(" | ")[0]])).toEqual([[5, "Session check failed"]]);
    expect(native.logs[0].message).toContain("attributes.map is not a function");
  });

  it("never waits without end for the cloud: no answer goes on offline, a silent business load goes on without it", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const never = () => new Promise<never>(() => {});
    session({ overrides: { fetchUserAttributes: never as never } });
    const claims = { sub: "owner-1", email: "demo@b.test" };
    let check = runSessionCheck(deps({ storedClaims: async () => claims, isWorkerSession: never, loadBusinessDetails: never }).d);
    await vi.advanceTimersByTimeAsync(3 * STARTUP_CLOUD_TIMEOUT_MS);
    await expect(check).resolves.toMatchObject({ state: "authed", offline: true, email: "demo@b.test", isWorker: false });
    uninstall();
    session({ attributes: { email: "a@b.test" } });
    check = runSessionCheck(deps({ loadBusinessDetails: never }).d);
    await vi.advanceTimersByTimeAsync(STARTUP_CLOUD_TIMEOUT_MS);
    await expect(check).resolves.toMatchObject({ state: "authed", email: "a@b.test" });
    expect(native.logs).toEqual([]);
  });

  it("drops its result when the root component went away", async () => {
    session({ attributes: { email: "a@b.test" } });
    let shown = true;
    const { d, calls } = deps({
      isWorkerSession: async () => {
        shown = false;
        return { isWorker: false };
      },
    });
    expect((await runSessionCheck(d, () => shown)).state).toBe("loading");
    expect(calls.business).toEqual([]);
  });
});

describe("helpers", () => {
  it.each<[string, unknown, boolean]>([
    ["the directory client's network error", named("NetworkError"), true],
    ["no answer in time", named("TimeoutError"), true],
    ["an aborted request", named("AbortError"), true],
    ["a failed fetch (Chromium)", new TypeError("Failed to fetch"), true],
    ["a failed fetch (WebKit)", new TypeError("Load failed"), true],
    ["a failed fetch (Gecko)", new TypeError("NetworkError when attempting to fetch resource."), true],
    ["a fault in our code", new TypeError("Cannot read properties of undefined (reading 'sub')"), false],
    ["the directory's refusal", named("NotAuthorizedException"), false],
    ["nobody signed in", named("UserUnAuthenticatedException"), false],
    ["a plain error", new Error("boom"), false],
  ])("%s", (_label, error, network) => expect(isNetworkFailure(error)).toBe(network));

  it("reads text claims as attributes and email_verified as its text", () => {
    expect(attributesFromClaims({ sub: "s", email_verified: false, exp: 3, "cognito:groups": ["Admins"] })).toEqual({
      sub: "s",
      email_verified: "false",
    });
  });
});
