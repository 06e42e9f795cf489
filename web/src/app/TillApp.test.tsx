import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import "../platform/i18n";
import { installFakeSession, type FakeSessionOptions } from "../identity/testing";
import { TillApp } from "./TillApp";
import type { SessionCheckDeps } from "./sessionCheck";

// The screens after sign-in stand in by their marks: this test is about which one shows.
vi.mock("../till/EmployeeLoginScreen", () => ({
  EmployeeLoginScreen: ({ displayName }: { displayName?: string }) => <div data-screen="till-login">{displayName}</div>,
}));
vi.mock("../till/WorkerDashboard", () => ({
  WorkerDashboard: ({ displayName }: { displayName?: string }) => <div data-screen="worker-dashboard">{displayName}</div>,
}));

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
    ["a worker", { attributes: { email: "w@marlune.test", given_name: "Wes" }, accessGroups: ["Workers"] }, "worker-dashboard", "Wes"],
    ["an unverified account", { attributes: { email: "u@marlune.test", email_verified: "false" } }, "verify-account", "u@marlune.test"],
  ] as const)("%s", async (_label, options, screenName, text) => {
    uninstall = installFakeSession(options as FakeSessionOptions).uninstall;
    const isWorker = "accessGroups" in options;
    const { container } = render(
      <TillApp
        deps={{ ...deps, isWorkerSession: async () => ({ isWorker }), loadBusinessDetails: async () => ({ businessDetails: {} }) }}
      />,
    );
    expect(screen.getByText("Logging in...")).toBeInTheDocument();
    await screen.findByText((_, el) => el?.getAttribute("data-screen") === screenName);
    if (text) expect(screen.getByText(text)).toBeInTheDocument();
    expect(container.querySelectorAll("[data-screen]")).toHaveLength(1);
  });
});
