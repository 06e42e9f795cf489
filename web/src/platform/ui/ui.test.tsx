import { describe, expect, it } from "vitest";
import { useState } from "react";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ActionButton, ConfirmDialog, Modal, TextField } from "./index";

describe("TextField", () => {
  it("labels the input with its placeholder and toggles a password, the eye skipped by Tab", async () => {
    function Form() {
      const [value, setValue] = useState("");
      return (
        <>
          <TextField placeholder="Password" type="password" passwordToggle value={value} onChange={setValue} />
          <button type="button">next</button>
        </>
      );
    }
    const user = userEvent.setup();
    render(<Form />);
    const input = screen.getByLabelText("Password", { selector: "input" });
    expect(input).toHaveAttribute("type", "password");
    await user.type(input, "  ");
    expect(input).not.toHaveClass("font-bold");
    await user.type(input, "x");
    expect(input).toHaveClass("font-bold");
    await user.click(screen.getByRole("button", { name: "Show password" }));
    expect(input).toHaveAttribute("type", "text");
    await user.click(screen.getByRole("button", { name: "Hide password" }));
    expect(input).toHaveAttribute("type", "password");
    input.focus();
    await user.tab();
    expect(screen.getByRole("button", { name: "next" })).toHaveFocus();
  });
});

describe("ConfirmDialog", () => {
  const labels = { confirm: "Confirm", cancel: "Cancel" };

  it("stays open on Escape, confirms and cancels through its buttons, shows its error", async () => {
    const seen: string[] = [];
    const user = userEvent.setup();
    render(
      <ConfirmDialog
        open
        title="Attention"
        message="Sure?"
        labels={labels}
        error="It failed"
        onConfirm={() => seen.push("confirm")}
        onCancel={() => seen.push("cancel")}
      />,
    );
    expect(await screen.findByRole("dialog", { name: "Attention" })).toBeVisible();
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("It failed");
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(seen).toEqual(["confirm", "cancel"]);
  });

  it.each<[string, { loading?: boolean; success?: boolean }, { confirm: "absent" | "disabled" | "enabled"; cancel: "disabled" | "enabled" }]>([
    ["loading", { loading: true }, { confirm: "disabled", cancel: "disabled" }],
    ["success", { success: true }, { confirm: "absent", cancel: "enabled" }],
    ["idle", {}, { confirm: "enabled", cancel: "enabled" }],
  ])("%s", async (_name, flags, expected) => {
    render(<ConfirmDialog open title="T" labels={labels} {...flags} />);
    await screen.findByRole("dialog");
    const confirm = screen.queryByRole("button", { name: "Confirm" });
    if (expected.confirm === "absent") expect(confirm).toBeNull();
    else if (expected.confirm === "disabled") expect(confirm).toBeDisabled();
    else expect(confirm).toBeEnabled();
    const cancel = screen.getByRole("button", { name: "Cancel" });
    if (expected.cancel === "disabled") expect(cancel).toBeDisabled();
    else expect(cancel).toBeEnabled();
  });
});

describe("ActionButton", () => {
  it("is disabled with a spinner while loading", () => {
    render(<ActionButton title="Login" loading />);
    const button = screen.getByRole("button", { name: "Login" });
    expect(button).toBeDisabled();
    expect(screen.getByRole("progressbar")).toBeInTheDocument();
  });
});

describe("Modal", () => {
  it.each<[string, string, string]>([
    ["a wider panel of the caller's replaces the default width", "sm:max-w-5xl", "sm:max-w-5xl"],
    ["without one the default stays", "p-2", "sm:max-w-lg"],
  ])("%s", (_what, extra, width) => {
    render(
      <Modal open onClose={() => undefined} panelClassName={extra}>
        <p>body</p>
      </Modal>,
    );
    const widths = screen.getByText("body").parentElement!.className.split(/\s+/).filter((c) => c.startsWith("sm:max-w-"));
    expect(widths).toEqual([width]);
  });
});
