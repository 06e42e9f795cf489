import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import "../platform/i18n";
import { VerifyAccountScreen } from "./VerifyAccountScreen";

const calls = vi.hoisted(() => [] as string[]);
vi.mock("../identity/session", async (original) => ({
  ...(await original<typeof import("../identity/session")>()),
  signOutAccount: async () => void calls.push("signOut"),
  navigateTo: (path: string) => void calls.push(`navigate ${path}`),
}));
vi.mock("../till/wipe", () => ({ wipeLocalData: async () => void calls.push("wipe") }));

describe("VerifyAccountScreen", () => {
  it("opens with the code focused; Logout signs the account out, wipes and goes to the sign-in", async () => {
    const user = userEvent.setup();
    render(<VerifyAccountScreen email="u@marlune.test" />);
    expect(screen.getByLabelText("Code")).toHaveFocus();
    await user.click(screen.getByRole("button", { name: "Logout" }));
    await waitFor(() => expect(calls).toEqual(["signOut", "wipe", "navigate /Login"]));
  });
});
