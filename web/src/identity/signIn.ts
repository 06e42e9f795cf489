// Signing the business's account in to the directory: the failure table of
// the sign-in screen and the retries after an interrupted sign-in.
import { logWarn } from "../platform/log";
import { identity } from "./adapter";
import { signOutAccount } from "./session";

/** Codes of a failed sign-in; each is also the translation key the screen shows. */
export type SignInCode =
  | "UserNotFound"
  | "TemporaryPasswordExpired"
  | "NotAuthorized"
  | "TooManyFailedAttempts"
  | "NetworkError"
  | "AlreadySignedIn"
  | "FailedToAuth";

export type SignInOutcome = { signedIn: true } | { signedIn: false; nextStep: string } | { code: SignInCode };

const INTERRUPTED = "UnexpectedSignInInterruptionException";
/** A first sign-in of the page is tried at most this many times in all. */
export const MAX_SIGN_IN_TRIES = 4;

const nameOf = (e: unknown) => (e instanceof Error ? e.name : typeof e === "object" && e && "name" in e ? String(e.name) : "");
const messageOf = (e: unknown) =>
  e instanceof Error ? e.message : typeof e === "object" && e && "message" in e ? String(e.message) : String(e);

/** The code of a directory failure, by the failure's name; null for an interrupted sign-in. */
export function signInFailureCode(error: unknown): SignInCode | null {
  switch (nameOf(error)) {
    case "UserNotFoundException":
      return "UserNotFound";
    case "NotAuthorizedException": {
      const message = messageOf(error).toLowerCase();
      return message.includes("temporary password") && message.includes("expired") ? "TemporaryPasswordExpired" : "NotAuthorized";
    }
    case "TooManyFailedAttemptsException":
      return "TooManyFailedAttempts";
    case "NetworkError":
      return "NetworkError";
    case "UserAlreadyAuthenticatedException":
      return "AlreadySignedIn";
    case INTERRUPTED:
      return null;
    default:
      return "FailedToAuth";
  }
}

// Calls of attemptSignIn in this page's life; a page load starts it at 0.
let calls = 0;

/** Tests only: a new page's counter. */
export function resetSignInCounter(): void {
  calls = 0;
}

/** Signs in by the directory's default secure-remote-password flow, with the e-mail as typed. */
export async function attemptSignIn(email: string, password: string): Promise<SignInOutcome> {
  calls += 1;
  try {
    const result = await identity().signIn({ username: email, password });
    if (result.isSignedIn) return { signedIn: true };
    return { signedIn: false, nextStep: result.nextStep.signInStep };
  } catch (error) {
    const code = signInFailureCode(error);
    void logWarn("Sign-in failed", { name: nameOf(error), message: messageOf(error), attempt: calls });
    if (code !== null) return { code };
    if (calls >= MAX_SIGN_IN_TRIES) return { code: "FailedToAuth" };
    try {
      await signOutAccount();
    } catch {
      // the next try meets whatever is left of the interrupted one
    }
    return attemptSignIn(email, password);
  }
}

export type NewPasswordOutcome = { done: true } | { code: "InvalidPassword" | "NotAuthorized" | "FailedToAuth" };

/** Answers the directory's new-password challenge. */
export async function answerNewPassword(newPassword: string): Promise<NewPasswordOutcome> {
  try {
    const result = await identity().confirmSignIn({ challengeResponse: newPassword });
    if (result.isSignedIn || result.nextStep.signInStep === "DONE") return { done: true };
    return { code: "FailedToAuth" };
  } catch (error) {
    switch (nameOf(error)) {
      case "InvalidPasswordException":
        return { code: "InvalidPassword" };
      case "NotAuthorizedException":
        return { code: "NotAuthorized" };
      default:
        return { code: "FailedToAuth" };
    }
  }
}
