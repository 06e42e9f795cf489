import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import "../platform/i18n";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { resetLocalDatabaseForTests } from "../platform/db/database";
import { OpenShiftDialog } from "./OpenShiftDialog";
import { CashMovementDialog } from "./CashMovementDialog";
import { listMovements, listShifts } from "./shifts";

let fake: FakeNative;
let cloud: FakeCloud;
beforeEach(() => {
  resetLocalDatabaseForTests();
  fake = installFakeNative({ ensure_db_file: () => "/data/marlune_sales.db", get_db_key: () => "01".repeat(32) });
  cloud = installFakeCloud({ CreateNewShift: () => ({ createNewShift: { body: JSON.stringify({ shiftID: "cloud-1" }) } }) });
});
afterEach(() => {
  cloud.uninstall();
  fake.uninstall();
});

const texts = { title: "Shift Details", start: "Start Time", end: "End Time", cancel: "Cancel", open: "Open Shift", error: "End time must be at least 10 minutes in the future.", noEndTime: "No end time" };

describe("OpenShiftDialog", () => {
  it.each([
    ["-5", "Enter an amount greater than 0.", 0, 0],
    ["", null, 1, 0],
    ["25,50", null, 1, 2550],
  ])("opening cash %j", async (cash, error, shifts, floatCents) => {
    const user = userEvent.setup();
    const onOpen = vi.fn();
    render(<OpenShiftDialog open onClose={() => undefined} onOpen={onOpen} cashierName="Ana" texts={texts} />);
    await user.click(screen.getByRole("switch"));
    if (cash) await user.type(screen.getByLabelText("Amount", { selector: "input" }), cash);
    await user.click(screen.getByRole("button", { name: "Open Shift" }));
    if (error) {
      expect(await screen.findByText(error)).toBeInTheDocument();
      expect(onOpen).not.toHaveBeenCalled();
    } else {
      await vi.waitFor(() => expect(onOpen).toHaveBeenCalledWith(true, expect.objectContaining({ endTime: "" })));
    }
    const list = await listShifts();
    expect(list).toHaveLength(shifts);
    if (shifts) {
      const moves = await listMovements(String(list[0].id));
      expect(moves.map((m) => m.amountCents)).toEqual(floatCents ? [floatCents] : []);
      await vi.waitFor(() => expect(localStorage.getItem("marlune.cloudShift")).toBe(JSON.stringify({ localId: list[0].id, shiftID: "cloud-1" })));
    }
  });

  it("Enter in the opening-cash field opens the shift; Escape cancels", async () => {
    const user = userEvent.setup();
    const onOpen = vi.fn();
    const onClose = vi.fn();
    render(<OpenShiftDialog open onClose={onClose} onOpen={onOpen} texts={texts} />);
    await user.click(screen.getByRole("switch"));
    await user.type(screen.getByLabelText("Amount", { selector: "input" }), "20{Enter}");
    await vi.waitFor(() => expect(onOpen).toHaveBeenCalledTimes(1));
    await user.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalled();
  });

  it("refuses to open without an end time unless the switch is on", async () => {
    const user = userEvent.setup();
    const onOpen = vi.fn();
    render(<OpenShiftDialog open onClose={() => undefined} onOpen={onOpen} texts={texts} />);
    await user.click(screen.getByRole("button", { name: "Open Shift" }));
    expect(await screen.findByText(texts.error)).toBeInTheDocument();
    expect(onOpen).not.toHaveBeenCalled();
    await user.click(screen.getByRole("switch"));
    expect(screen.queryByText(texts.error)).toBeNull();
  });
});

// "Save cash in" double-clicked: one movement and no error.
const amountField = () => screen.getByLabelText("Amount", { selector: "input" });
const saveButton = () => screen.getByRole("button", { name: "Save cash in" });
const saved = async () => (await listMovements("1")).map((m) => m.amountCents);
const shownError = () => screen.queryByText("Enter an amount greater than 0.");

async function openWith(amount: string) {
  render(<CashMovementDialog open onClose={() => undefined} shiftId="1" />);
  fireEvent.change(amountField(), { target: { value: amount } });
}

describe("CashMovementDialog", () => {
  it("a second press once the save is drawn saves nothing and shows nothing", async () => {
    await openWith("12");
    fireEvent.click(saveButton());
    await waitFor(() => expect(amountField()).toHaveValue(""));
    await waitFor(() => expect(saveButton()).toBeEnabled());
    fireEvent.click(saveButton());
    expect(shownError()).toBeNull();
    expect(await saved()).toEqual([1200]);

    // Typed in again, the form saves again, and says why it does not.
    fireEvent.change(amountField(), { target: { value: "3" } });
    fireEvent.click(saveButton());
    await waitFor(async () => expect(await saved()).toEqual([1200, 300]));
    fireEvent.change(amountField(), { target: { value: "-1" } });
    fireEvent.click(saveButton());
    expect(shownError()).not.toBeNull();
  });
});
