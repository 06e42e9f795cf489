import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { AppErrorBoundary } from "./AppErrorBoundary";

function Broken({ message }: { message: string }): never {
  throw new Error(message);
}

let native: FakeNative;
afterEach(() => {
  native.uninstall();
  vi.restoreAllMocks();
});

describe("AppErrorBoundary", () => {
  it.each([
    ["the error's message", "catalogue text is not JSON", "catalogue text is not JSON"],
    ["the fallback text", "", "An unexpected error occurred."],
  ])("shows %s, a reload button, and logs the error", async (_label, message, shown) => {
    native = installFakeNative();
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <AppErrorBoundary>
        <Broken message={message} />
      </AppErrorBoundary>,
    );
    expect(screen.getByRole("heading")).toHaveTextContent("Something went wrong");
    expect(screen.getByText(shown)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Reload" })).toBeInTheDocument();
    await vi.waitFor(() => expect(native.logs.some((l) => l.message.startsWith("Unhandled UI error"))).toBe(true));
    const line = native.logs.find((l) => l.message.startsWith("Unhandled UI error"))!;
    const details = JSON.parse(line.message.slice(line.message.indexOf(" | ") + 3));
    expect(details.message).toBe(message);
    expect(details.componentStack).toContain("Broken");
  });
});
