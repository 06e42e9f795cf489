import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import "../i18n";
import { installFakeSession, type FakeSessionOptions } from "../identity/testing";
import { TillApp } from "./TillApp";
import type { SessionCheckDeps } from "./sessionCheck";

const deps: SessionCheckDeps = {
  storedClaims: async () => null,
  isWorkerSession: async () => ({ isWorker: false }),
  loadBusinessDetails: async () => ({ error: "WentWrong" }),
  cacheBusinessDetails: async () => undefined,
};

let uninstall = () => {};
afterEach(() => uninstall());

describe("TillApp shows the screen of its state", () => {
  it.each([
    ["nobody signed in", { signedIn: false }, "sign-in", null],
    ["a verified account", { attributes: { email: "demo@marlune.test", given_name: "Dea" } }, "till-login", "Dea"],
    ["an unverified account", { attributes: { email: "u@marlune.test", email_verified: "false" } }, "verify-account", "u@marlune.test"],
  ] as const)("%s", async (_label, options, screenName, text) => {
    uninstall = installFakeSession(options as FakeSessionOptions).uninstall;
    const { container } = render(<TillApp deps={{ ...deps, loadBusinessDetails: async () => ({ businessDetails: {} }) }} />);
    expect(screen.getByText("Logging in...")).toBeInTheDocument();
    await screen.findByText((_, el) => el?.getAttribute("data-screen") === screenName);
    if (text) expect(screen.getByText(text)).toBeInTheDocument();
    expect(container.querySelectorAll("[data-screen]")).toHaveLength(1);
  });
});
