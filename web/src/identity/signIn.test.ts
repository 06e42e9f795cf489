import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeSession, type FakeSession } from "./testing";
import { MAX_SIGN_IN_TRIES, answerNewPassword, attemptSignIn, resetSignInCounter, signInFailureCode } from "./signIn";

function failure(name: string, message = "failed"): Error {
  const e = new Error(message);
  e.name = name;
  return e;
}

describe("signInFailureCode", () => {
  it.each([
    ["UserNotFoundException", "User does not exist.", "UserNotFound"],
    ["NotAuthorizedException", "Incorrect username or password.", "NotAuthorized"],
    ["NotAuthorizedException", "Temporary password has EXPIRED and must be reset by an administrator.", "TemporaryPasswordExpired"],
    ["NotAuthorizedException", "Temporary password is wrong", "NotAuthorized"],
    ["NotAuthorizedException", "Password expired", "NotAuthorized"],
    ["TooManyFailedAttemptsException", "Password attempts exceeded", "TooManyFailedAttempts"],
    ["NetworkError", "A network error has occurred.", "NetworkError"],
    ["UserAlreadyAuthenticatedException", "There is already a signed in user.", "AlreadySignedIn"],
    ["UnexpectedSignInInterruptionException", "interrupted", null],
    ["InternalErrorException", "boom", "FailedToAuth"],
    ["Error", "plain", "FailedToAuth"],
  ])("%s (%s) gives %s", (name, message, code) => {
    expect(signInFailureCode(failure(name, message))).toBe(code);
  });
});

describe("attemptSignIn", () => {
  let session: FakeSession;
  let signIns: string[];
  beforeEach(() => {
    resetSignInCounter();
    signIns = [];
  });
  afterEach(() => session.uninstall());

  const withSignIn = (answer: (n: number) => Promise<unknown>) => {
    session = installFakeSession({
      signedIn: false,
      overrides: {
        signIn: (async (input: { username: string }) => {
          signIns.push(input.username);
          return answer(signIns.length);
        }) as never,
      },
    });
  };

  it("answers the next step or the signed-in state", async () => {
    withSignIn(async () => ({ isSignedIn: false, nextStep: { signInStep: "CONFIRM_SIGN_IN_WITH_NEW_PASSWORD_REQUIRED" } }));
    expect(await attemptSignIn(" a@b.test", "pw")).toEqual({
      signedIn: false,
      nextStep: "CONFIRM_SIGN_IN_WITH_NEW_PASSWORD_REQUIRED",
    });
    expect(signIns).toEqual([" a@b.test"]);
  });

  it("retries an interrupted sign-in after signing out, four tries in all for the page", async () => {
    withSignIn(async () => Promise.reject(failure("UnexpectedSignInInterruptionException")));
    expect(await attemptSignIn("a@b.test", "pw")).toEqual({ code: "FailedToAuth" });
    expect(signIns).toHaveLength(MAX_SIGN_IN_TRIES);
    expect(session.signedOut).toBe(true);
    // The counter is never reset in the page's life: a later interruption is not retried.
    expect(await attemptSignIn("a@b.test", "pw")).toEqual({ code: "FailedToAuth" });
    expect(signIns).toHaveLength(MAX_SIGN_IN_TRIES + 1);
  });

  it("returns the outcome of the retry that works", async () => {
    withSignIn(async (n) =>
      n < 3 ? Promise.reject(failure("UnexpectedSignInInterruptionException")) : { isSignedIn: true, nextStep: { signInStep: "DONE" } },
    );
    expect(await attemptSignIn("a@b.test", "pw")).toEqual({ signedIn: true });
    expect(signIns).toHaveLength(3);
  });
});

describe("answerNewPassword", () => {
  it.each([
    [async () => ({ isSignedIn: true, nextStep: { signInStep: "DONE" } }), { done: true }],
    [async () => ({ isSignedIn: false, nextStep: { signInStep: "DONE" } }), { done: true }],
    [async () => ({ isSignedIn: false, nextStep: { signInStep: "CONFIRM_SIGN_IN_WITH_TOTP_CODE" } }), { code: "FailedToAuth" }],
    [async () => Promise.reject(failure("InvalidPasswordException")), { code: "InvalidPassword" }],
    [async () => Promise.reject(failure("NotAuthorizedException")), { code: "NotAuthorized" }],
    [async () => Promise.reject(failure("CodeMismatchException")), { code: "FailedToAuth" }],
  ])("maps the directory's answer %#", async (confirm, outcome) => {
    const session = installFakeSession({ overrides: { confirmSignIn: confirm as never } });
    expect(await answerNewPassword("new-password-1")).toEqual(outcome);
    session.uninstall();
  });
});
