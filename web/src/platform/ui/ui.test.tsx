import { describe, expect, it, vi } from "vitest";
import { useMemo, useState } from "react";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ActionButton, ConfirmDialog, DialogCancelButton, Modal, TextField, useRowKeys } from "./index";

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

  it.each<[string, { loading?: boolean; success?: boolean }, string[]]>([
    ["confirms", {}, ["confirm"]],
    ["with success, closes", { success: true }, ["cancel"]],
    ["while loading, does nothing", { loading: true }, []],
  ])("Enter %s", async (_what, flags, expected) => {
    const seen: string[] = [];
    const user = userEvent.setup();
    render(<ConfirmDialog open title="Warning" labels={labels} {...flags} onConfirm={() => seen.push("confirm")} onCancel={() => seen.push("cancel")} />);
    const dialog = await screen.findByRole("dialog");
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    await user.keyboard("{Enter}");
    expect(seen).toEqual(expected);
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

describe("useRowKeys", () => {
  const FRUIT = ["apple", "apricot", "banana", "blueberry"];
  function Search({ take }: { take: (row: string) => void }) {
    const [query, setQuery] = useState("");
    const rows = useMemo(() => FRUIT.filter((f) => f.startsWith(query)), [query]);
    const keys = useRowKeys(rows, take);
    return (
      <>
        <input aria-label="search" value={query} onChange={(e) => setQuery(e.target.value)} onKeyDown={keys.onKeyDown} />
        {rows.map((row, i) => (
          <button key={row} type="button" {...keys.rowProps(i)}>
            {row}
          </button>
        ))}
      </>
    );
  }

  it("a row marked in one list is not taken, nor shown marked, in the next search's list", async () => {
    const take = vi.fn();
    const user = userEvent.setup();
    render(<Search take={take} />);
    await user.type(screen.getByLabelText("search"), "ap");
    await user.keyboard("{ArrowDown}");
    expect(screen.getByRole("button", { name: "apple" })).toHaveAttribute("aria-current", "true");
    await user.clear(screen.getByLabelText("search"));
    await user.type(screen.getByLabelText("search"), "b");
    await user.keyboard("{Enter}");
    expect(take).not.toHaveBeenCalled();
    expect(document.querySelectorAll("[aria-current]")).toHaveLength(0);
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

describe("Modal's fade", () => {
  // As a busy page's browser has it: an element coming in or going with its
  // transition on has a fade running, which ends only when the test ends it.
  function fadesOnHold() {
    class CSSTransition {
      playState = "running";
      end!: () => void;
      finished = new Promise<void>((resolve) => {
        this.end = () => {
          this.playState = "finished";
          resolve();
        };
      });
    }
    vi.stubGlobal("CSSTransition", CSSTransition);
    const fades = new Map<Element, { phase: string; fade: CSSTransition }>();
    const phaseOf = (el: Element) =>
      (el as HTMLElement).style.transition === "none" ? "" : el.hasAttribute("data-leave") ? "leave" : el.hasAttribute("data-enter") ? "enter" : "";
    const spy = vi.spyOn(Element.prototype, "getAnimations").mockImplementation(function (this: Element) {
      const phase = phaseOf(this);
      if (!phase) return [];
      const known = fades.get(this);
      if (known?.phase === phase) return [known.fade] as unknown as Animation[];
      const fade = new CSSTransition();
      fades.set(this, { phase, fade });
      return [fade] as unknown as Animation[];
    });
    return {
      /** Until the kit waits on the panel's fade, and on that of every other element in one. */
      heldIn: (panel: Element, phase: string) =>
        waitFor(() => {
          expect(fades.get(panel)?.phase).toBe(phase);
          for (const el of document.querySelectorAll("[data-enter], [data-leave]")) if (phaseOf(el)) expect(fades.get(el)?.phase).toBe(phaseOf(el));
        }),
      endAll: () => act(() => fades.forEach(({ fade }) => fade.end())),
      restore: () => (spy.mockRestore(), vi.unstubAllGlobals()),
    };
  }

  it("closed during its fade-in, goes at once; closed once in, fades out", async () => {
    const fades = fadesOnHold();
    try {
      const modal = (open: boolean) => (
        <Modal open={open} onClose={() => undefined}>
          <p>body</p>
        </Modal>
      );
      const panel = () => screen.getByText("body").parentElement!;
      const view = render(modal(true));
      await fades.heldIn(panel(), "enter");
      view.rerender(modal(false));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

      view.rerender(modal(true));
      await fades.heldIn(panel(), "enter");
      fades.endAll();
      await waitFor(() => expect(panel()).not.toHaveAttribute("data-enter"));
      view.rerender(modal(false));
      await fades.heldIn(panel(), "leave");
      fades.endAll();
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    } finally {
      fades.restore();
    }
  });
});

describe("Modal keys and focus", () => {
  // A dialog in two steps, as the product return is: the focused button of
  // the first goes when it is pressed.
  function Steps({ onEnter }: { onEnter: () => void }) {
    const [step, setStep] = useState(1);
    return (
      <Modal open onClose={() => undefined} onEnter={onEnter}>
        <p>Step {step}</p>
        {step === 1 ? (
          <button type="button" onClick={() => setStep(2)}>
            next
          </button>
        ) : null}
        <DialogCancelButton label="Close" onClick={onEnter} main />
      </Modal>
    );
  }

  it("starts on the main button; Enter on it, on the dialog itself and after a step went runs the main action once", async () => {
    const onEnter = vi.fn();
    const user = userEvent.setup();
    render(<Steps onEnter={onEnter} />);
    const close = await screen.findByRole("button", { name: "Close" });
    await waitFor(() => expect(close).toHaveFocus());
    await user.keyboard("{Enter}");
    expect(onEnter).toHaveBeenCalledTimes(1);
    screen.getByRole("dialog").focus();
    await user.keyboard("{Enter}");
    expect(onEnter).toHaveBeenCalledTimes(2);
    await user.click(screen.getByRole("button", { name: "next" }));
    await screen.findByText("Step 2");
    await waitFor(() => expect(close).toHaveFocus());
    await user.keyboard("{Enter}");
    expect(onEnter).toHaveBeenCalledTimes(3);
  });

  // A click from one field to another passes the focus through the body, and
  // the window runs queued microtasks in between: taking it back then stole
  // the click's field.
  it("takes back a focus lost to the body only a task later", async () => {
    render(
      <Modal open onClose={() => undefined}>
        <input aria-label="Amount" />
        <DialogCancelButton label="Close" main />
      </Modal>,
    );
    const close = await screen.findByRole("button", { name: "Close" });
    await waitFor(() => expect(close).toHaveFocus());
    close.blur();
    await Promise.resolve();
    expect(document.activeElement).toBe(document.body);
    await waitFor(() => expect(close).toHaveFocus());
  });

  it("takes the focus back from the screen behind while open, and only the top dialog takes it", async () => {
    function Page() {
      const [second, setSecond] = useState(false);
      return (
        <>
          <button type="button">behind</button>
          <Modal open onClose={() => undefined}>
            <DialogCancelButton label="First" onClick={() => setSecond(true)} main />
          </Modal>
          <Modal open={second} onClose={() => undefined}>
            <DialogCancelButton label="Second" main />
          </Modal>
        </>
      );
    }
    const user = userEvent.setup();
    render(<Page />);
    const first = await screen.findByRole("button", { name: "First" });
    await waitFor(() => expect(first).toHaveFocus());
    screen.getByRole("button", { name: "behind", hidden: true }).focus();
    expect(first).toHaveFocus();
    await user.click(first);
    const second = await screen.findByRole("button", { name: "Second" });
    await waitFor(() => expect(second).toHaveFocus());
    screen.getByRole("button", { name: "behind", hidden: true }).focus();
    expect(second).toHaveFocus();
  });

  it("once the dialog above it closes, the one below takes the focus back", async () => {
    function Page() {
      const [second, setSecond] = useState(true);
      return (
        <>
          <button type="button">behind</button>
          <Modal open onClose={() => undefined}>
            <DialogCancelButton label="First" main />
          </Modal>
          <Modal open={second} onClose={() => undefined}>
            <DialogCancelButton label="Second" onClick={() => setSecond(false)} main />
          </Modal>
        </>
      );
    }
    const user = userEvent.setup();
    render(<Page />);
    const second = await screen.findByRole("button", { name: "Second" });
    await waitFor(() => expect(second).toHaveFocus());
    await user.click(second);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Second" })).toBeNull());
    const first = screen.getByRole("button", { name: "First" });
    await waitFor(() => expect(first).toHaveFocus());
    screen.getByRole("button", { name: "behind", hidden: true }).focus();
    expect(first).toHaveFocus();
  });
});
