import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";
import { createI18n } from "../platform/i18n";
import { BranchChooserDialog, type BranchChooserDialogProps } from "./BranchChooserDialog";
import type { Branch } from "./db";

const english = createI18n("en");
const branches: Branch[] = [
  { branchID: "b-main", name: "MainBranch" },
  { branchID: "b-prizren", name: "Prizren Old Town", place: "Prizren" },
];

function show(props: Partial<BranchChooserDialogProps> = {}) {
  const onChoose = vi.fn<BranchChooserDialogProps["onChoose"]>(async () => undefined);
  const onClose = vi.fn();
  const all: BranchChooserDialogProps = {
    open: true,
    branches,
    selectedId: null,
    mayClose: false,
    offline: false,
    passwordRequired: false,
    onChoose,
    onClose,
    ...props,
  };
  const view = render(
    <I18nextProvider i18n={english}>
      <BranchChooserDialog {...all} />
    </I18nextProvider>,
  );
  const rerender = (more: Partial<BranchChooserDialogProps>) =>
    view.rerender(
      <I18nextProvider i18n={english}>
        <BranchChooserDialog {...all} {...more} />
      </I18nextProvider>,
    );
  return { onChoose: all.onChoose as typeof onChoose, onClose: all.onClose as typeof onClose, rerender };
}

const branchButton = (name: RegExp) => screen.getByRole("button", { name });

describe("the branch chooser", () => {
  it("lists branches by label and place, and chooses at once when no password is asked", async () => {
    const { onChoose, onClose } = show();
    expect(screen.getByText("Choose a branch")).toBeInTheDocument();
    expect(screen.getByText("This till sells for one branch: only its products and employees are loaded.")).toBeInTheDocument();
    expect(branchButton(/Main Branch/)).toBeInTheDocument();
    expect(branchButton(/Prizren Old Town/)).toHaveTextContent("Prizren");
    // A choice that must be made: no way out but choosing.
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    await userEvent.keyboard("{Escape}");
    expect(onClose).not.toHaveBeenCalled();
    await userEvent.click(branchButton(/Prizren/));
    expect(onChoose).toHaveBeenCalledWith(branches[1], "");
  });

  it.each([
    ["no branch selected: the first", null, /Main Branch/],
    ["the selected branch", "b-prizren", /Prizren Old Town/],
  ])("opens with the focus on a branch, so Enter chooses it: %s", (_name, selectedId, focused) => {
    show({ selectedId });
    expect(branchButton(focused)).toHaveFocus();
  });

  it("asks the password to switch away from the selected branch, and shows a refusal", async () => {
    const { onChoose } = show({ selectedId: "b-main", passwordRequired: true, mayClose: true });
    expect(branchButton(/Main Branch/)).toHaveAttribute("aria-pressed", "true");
    await userEvent.click(branchButton(/Prizren/));
    expect(onChoose).not.toHaveBeenCalled();
    expect(branchButton(/Prizren/)).toHaveAttribute("aria-pressed", "true");
    const field = screen.getByLabelText("Admin password to switch to Prizren Old Town");
    await waitFor(() => expect(field).toHaveFocus());
    expect(field).toHaveAttribute("autocomplete", "current-password");
    const switchButton = screen.getByRole("button", { name: "Switch branch" });
    expect(switchButton).toBeDisabled();

    onChoose.mockResolvedValueOnce("Incorrect password. Please try again.");
    await userEvent.type(field, "wrong{Enter}");
    expect(onChoose).toHaveBeenLastCalledWith(branches[1], "wrong");
    expect(await screen.findByRole("alert")).toHaveTextContent("Incorrect password. Please try again.");
    expect(field).toHaveValue("");

    await userEvent.type(field, "right");
    await userEvent.click(switchButton);
    expect(onChoose).toHaveBeenLastCalledWith(branches[1], "right");
  });

  it("chooses the selected branch again without a password", async () => {
    const { onChoose } = show({ selectedId: "b-main", passwordRequired: true, mayClose: true });
    await userEvent.click(branchButton(/Main Branch/));
    expect(onChoose).toHaveBeenCalledWith(branches[0], "");
    expect(screen.queryByLabelText(/Admin password/)).toBeNull();
  });

  it("closes by its button or Escape only when it may", async () => {
    const { onClose } = show({ mayClose: true, selectedId: "b-main" });
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    await userEvent.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("keeps every branch out of reach while offline", () => {
    show({ offline: true, mayClose: true });
    expect(screen.getByText("Choosing a branch needs an internet connection.")).toBeInTheDocument();
    for (const b of [/Main Branch/, /Prizren/]) expect(branchButton(b)).toBeDisabled();
  });

  it("starts afresh on each opening", async () => {
    const { rerender } = show({ selectedId: "b-main", passwordRequired: true, mayClose: true });
    await userEvent.click(branchButton(/Prizren/));
    await userEvent.type(screen.getByLabelText(/Admin password/), "secret");
    rerender({ open: false });
    rerender({ open: true });
    expect(screen.queryByLabelText(/Admin password/)).toBeNull();
    expect(branchButton(/Main Branch/)).toHaveAttribute("aria-pressed", "true");
  });
});
