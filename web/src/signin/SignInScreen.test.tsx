import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../platform/i18n";
import { installFakeSession, type FakeSession } from "../identity/testing";
import { resetSignInCounter } from "../identity/signIn";
import { SignInScreen } from "./SignInScreen";

const navigateTo = vi.hoisted(() => vi.fn());
vi.mock("../identity/session", async (original) => ({
  ...(await original<typeof import("../identity/session")>()),
  navigateTo,
}));

const named = (name: string, message = name) => Object.assign(new Error(message), { name });

let session: FakeSession;
let signIns: { username: string; password: string }[];
beforeEach(() => {
  resetSignInCounter();
  navigateTo.mockReset();
  signIns = [];
});
afterEach(() => session.uninstall());

function directory(signIn: () => Promise<unknown>, confirmSignIn?: (answer: string) => Promise<unknown>) {
  session = installFakeSession({
    signedIn: false,
    overrides: {
      signIn: (async (input: { username: string; password: string }) => {
        signIns.push(input);
        return signIn();
      }) as never,
      ...(confirmSignIn
        ? { confirmSignIn: (async (input: { challengeResponse: string }) => confirmSignIn(input.challengeResponse)) as never }
        : {}),
    },
  });
}

async function submit(email: string, password: string) {
  const user = userEvent.setup();
  render(<SignInScreen />);
  if (email) await user.type(screen.getByLabelText("Email"), email);
  if (password) await user.type(screen.getByLabelText("Password"), password);
  await user.click(screen.getByRole("button", { name: "Login" }));
  return user;
}

describe("the screen", () => {
  it("shows the logo above the form", () => {
    directory(async () => ({ isSignedIn: false }));
    render(<SignInScreen />);
    const logo = screen.getByRole("img", { name: "Marlune" });
    expect(logo.getAttribute("src")).toMatch(/logo.*\.svg$|^data:image\/svg\+xml,/);
    expect(logo.compareDocumentPosition(screen.getByRole("heading", { name: "Login to your account" }))).toBe(
      Node.DOCUMENT_POSITION_FOLLOWING,
    );
  });
});

describe("validation before any directory call", () => {
  it.each([
    ["", "", null],
    ["   ", "  ", null],
    ["demo", "", "This is email is invalid"],
    ["", "secret", "This is email is invalid"],
    ["demo@marlune.test", "", "Please fill all required fields."],
    ["demo@marlune.test", "   ", "Please fill all required fields."],
  ])("e-mail %j, password %j", async (email, password, message) => {
    directory(async () => ({ isSignedIn: true, nextStep: { signInStep: "DONE" } }));
    await submit(email, password);
    if (message) expect(await screen.findByRole("alert")).toHaveTextContent(message);
    else expect(screen.queryByRole("alert")).toBeNull();
    expect(signIns).toEqual([]);
  });
});

describe("the directory's answers", () => {
  it.each([
    ["UserNotFoundException", "User does not exist.", "There is no account asociated to this username."],
    ["NotAuthorizedException", "Incorrect username or password.", "Failed to login. Please check if your username and password are correct."],
    ["TooManyFailedAttemptsException", "Password attempts exceeded", "Your account has been temporarily deactivated due to too many attempts. Try again later."],
    ["NetworkError", "A network error has occurred.", "No connection to the server. Check the internet connection and try again."],
    ["InternalErrorException", "boom", "Something went wrong, please try again."],
  ])("%s shows its text and leaves the form usable", async (name, message, text) => {
    directory(async () => Promise.reject(named(name, message)));
    const user = await submit("demo@marlune.test", "wrong-password");
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    expect(screen.getByRole("button", { name: "Login" })).toBeEnabled();
    expect(signIns).toEqual([{ username: "demo@marlune.test", password: "wrong-password" }]);
    await user.type(screen.getByLabelText("Password"), "x");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(navigateTo).not.toHaveBeenCalled();
  });

  it("an expired temporary password opens the warning dialog instead of a message", async () => {
    directory(async () =>
      Promise.reject(named("NotAuthorizedException", "Temporary password has expired and must be reset by an administrator.")),
    );
    const user = await submit("expired@marlune.test", "Temporary-2");
    expect(await screen.findByText(/Your temporary password has expired/)).toBeInTheDocument();
    expect(screen.queryByText("Failed to login. Please check if your username and password are correct.")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByText(/Your temporary password has expired/)).toBeNull());
  });

  it("opens with the e-mail focused; the expired-password warning closes with Enter, without signing in again, and with Escape", async () => {
    directory(async () =>
      Promise.reject(named("NotAuthorizedException", "Temporary password has expired and must be reset by an administrator.")),
    );
    const user = userEvent.setup();
    render(<SignInScreen />);
    expect(screen.getByLabelText("Email")).toHaveFocus();
    await user.keyboard("expired@marlune.test");
    await user.type(screen.getByLabelText("Password"), "Temporary-2{Enter}");
    const warning = /Your temporary password has expired/;
    expect(await screen.findByText(warning)).toBeInTheDocument();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(screen.queryByText(warning)).toBeNull());
    expect(signIns).toHaveLength(1);
    await user.click(screen.getByRole("button", { name: "Login" }));
    expect(await screen.findByText(warning)).toBeInTheDocument();
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByText(warning)).toBeNull());
    expect(signIns).toHaveLength(2);
  });

  it.each([
    ["signed in", async () => ({ isSignedIn: true, nextStep: { signInStep: "DONE" } })],
    ["already signed in", async () => Promise.reject(named("UserAlreadyAuthenticatedException"))],
  ])("%s goes to the till login by a new page load", async (_label, answer) => {
    directory(answer);
    await submit("demo@marlune.test", "Marlune-demo-1");
    await waitFor(() => expect(navigateTo).toHaveBeenCalledWith("/EmployeeLogin"));
  });

  it("the new-password challenge asks for a new password, checks it is given and answers it", async () => {
    const answers: string[] = [];
    directory(
      async () => ({ isSignedIn: false, nextStep: { signInStep: "CONFIRM_SIGN_IN_WITH_NEW_PASSWORD_REQUIRED" } }),
      async (answer) => {
        answers.push(answer);
        if (answer.length < 8) throw named("InvalidPasswordException", "Password does not conform to policy");
        return { isSignedIn: true, nextStep: { signInStep: "DONE" } };
      },
    );
    const user = await submit("new@marlune.test", "Temporary-1");
    expect(await screen.findByRole("alert")).toHaveTextContent("Please create a new password to login.");
    expect(screen.getByLabelText("Password")).toBeDisabled();
    const save = screen.getByRole("button", { name: "Save" });
    await user.click(save);
    expect(screen.getByRole("alert")).toHaveTextContent("Please fill all required fields.");
    await user.type(screen.getByLabelText("New Password"), "short");
    await user.click(save);
    expect(await screen.findByRole("alert")).toHaveTextContent("Password does not fullfill the requirements.");
    await user.clear(screen.getByLabelText("New Password"));
    await user.type(screen.getByLabelText("New Password"), "Brand-new-1{Enter}");
    await waitFor(() => expect(navigateTo).toHaveBeenCalledWith("/EmployeeLogin"));
    expect(answers).toEqual(["short", "Brand-new-1"]);
  });
});
