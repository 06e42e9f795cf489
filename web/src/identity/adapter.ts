// The user directory behind one adapter: the cloud client library's auth
// functions, configured on first use. Tests put a fake in its place with
// setIdentityAdapter (see testing.ts); screens call these, never the library.
import * as auth from "aws-amplify/auth";
import { ensureCloudConfigured } from "../platform/cloud/configure";

type AuthModule = typeof auth;

export type IdentityAdapter = Pick<
  AuthModule,
  | "getCurrentUser"
  | "fetchUserAttributes"
  | "fetchAuthSession"
  | "signOut"
  | "signIn"
  | "confirmSignIn"
  | "signUp"
  | "confirmSignUp"
  | "resendSignUpCode"
  | "resetPassword"
  | "confirmResetPassword"
  | "updatePassword"
  | "updateUserAttributes"
  | "sendUserAttributeVerificationCode"
  | "confirmUserAttribute"
>;

const NAMES: (keyof IdentityAdapter)[] = [
  "getCurrentUser",
  "fetchUserAttributes",
  "fetchAuthSession",
  "signOut",
  "signIn",
  "confirmSignIn",
  "signUp",
  "confirmSignUp",
  "resendSignUpCode",
  "resetPassword",
  "confirmResetPassword",
  "updatePassword",
  "updateUserAttributes",
  "sendUserAttributeVerificationCode",
  "confirmUserAttribute",
];

function configuredLibrary(): IdentityAdapter {
  const wrapped: Record<string, unknown> = {};
  for (const name of NAMES) {
    const fn = auth[name] as (...args: unknown[]) => unknown;
    wrapped[name] = (...args: unknown[]) => {
      ensureCloudConfigured();
      return fn(...args);
    };
  }
  return wrapped as unknown as IdentityAdapter;
}

const library = configuredLibrary();
let current: IdentityAdapter = library;

/** Tests only: replaces the directory; null puts the library back. */
export function setIdentityAdapter(next: IdentityAdapter | null): void {
  current = next ?? library;
}

/** The user directory in use. */
export function identity(): IdentityAdapter {
  return current;
}
