// Test hook of the user directory: a signed-in session made of plain values.
import { setIdentityAdapter, type IdentityAdapter } from "./adapter";

export interface FakeSessionOptions {
  /** false: nobody is signed in. */
  signedIn?: boolean;
  userId?: string;
  username?: string;
  loginId?: string;
  attributes?: Record<string, string>;
  /** The `cognito:groups` claims; a text stands for a single name. */
  accessGroups?: string[] | string;
  idGroups?: string[] | string;
  /** true: the directory cannot be reached (attributes and sessions fail). */
  offline?: boolean;
  /** Further adapter functions (sign-in and the like). */
  overrides?: Partial<IdentityAdapter>;
}

export interface FakeSession {
  signedOut: boolean;
  set(options: FakeSessionOptions): void;
  uninstall(): void;
}

function named(name: string, message: string): Error {
  const error = new Error(message);
  error.name = name;
  return error;
}

export function installFakeSession(initial: FakeSessionOptions = {}): FakeSession {
  let options: FakeSessionOptions = { ...initial };
  const handle: FakeSession = {
    signedOut: false,
    set(next) {
      options = { ...options, ...next };
      install();
    },
    uninstall: () => setIdentityAdapter(null),
  };
  const signedIn = () => options.signedIn !== false && !handle.signedOut;
  const claims = (groups: string[] | string | undefined) => (groups === undefined ? {} : { "cognito:groups": groups });
  const notFaked = (name: string) => () => Promise.reject(new Error(`${name} is not faked`));

  function install() {
    const adapter = {
      signOut: async () => {
        handle.signedOut = true;
      },
      signIn: notFaked("signIn"),
      confirmSignIn: notFaked("confirmSignIn"),
      signUp: notFaked("signUp"),
      confirmSignUp: notFaked("confirmSignUp"),
      resendSignUpCode: notFaked("resendSignUpCode"),
      resetPassword: notFaked("resetPassword"),
      confirmResetPassword: notFaked("confirmResetPassword"),
      updatePassword: notFaked("updatePassword"),
      updateUserAttributes: notFaked("updateUserAttributes"),
      sendUserAttributeVerificationCode: notFaked("sendUserAttributeVerificationCode"),
      confirmUserAttribute: notFaked("confirmUserAttribute"),
      getCurrentUser: async () => {
        if (!signedIn()) throw named("UserUnAuthenticatedException", "User needs to be authenticated to call this API.");
        return {
          userId: options.userId ?? "user-1",
          username: options.username ?? options.userId ?? "user-1",
          ...(options.loginId !== undefined ? { signInDetails: { loginId: options.loginId } } : {}),
        };
      },
      fetchUserAttributes: async () => {
        if (!signedIn()) throw named("UserUnAuthenticatedException", "User needs to be authenticated to call this API.");
        if (options.offline) throw named("NetworkError", "A network error has occurred.");
        return { ...(options.attributes ?? {}) };
      },
      fetchAuthSession: async () => {
        if (!signedIn()) return {};
        const payload = (groups: string[] | string | undefined) => ({ sub: options.userId ?? "user-1", ...claims(groups) });
        return {
          tokens: {
            accessToken: { payload: payload(options.accessGroups), toString: () => "access-token" },
            idToken: { payload: payload(options.idGroups), toString: () => "id-token" },
          },
        };
      },
      ...options.overrides,
    };
    setIdentityAdapter(adapter as unknown as IdentityAdapter);
  }

  install();
  return handle;
}
