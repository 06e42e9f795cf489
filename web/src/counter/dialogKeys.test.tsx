// The counter's one-button and warning dialogs by keyboard: Enter presses
// the main button, and the focus never leaves an open dialog.
import { useState, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import "../platform/i18n";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { ConfirmDialog } from "../platform/ui";
import type { DayReportRow } from "../checkout/dayReport";
import { MessageDialog, ShiftReportDialog, shiftReportTexts } from "../shift";
import { i18n } from "../platform/i18n";
import { LogoutSaveSalesDialog } from "./dialogs/LogoutSaveSalesDialog";
import { KeyboardHelpDialog, SaleReceiptView, ShiftBillsDialog } from "./toolbar";

const bill = (salesheetID: string, productName: string): DayReportRow => ({
  saleID: `${salesheetID}-1`, profileID: "p", productID: "prod", sellerName: "Arta", barcode: null, categoryID: "", productItem: "", salesheetID,
  productName, quantity: 1, itemPrice: 1.5, total: 1.5, discount: 0, discountPrice: 0, amountPaid: 1.5, amountGiven: 2,
  soldAt: "2026-12-16T10:00:00.000Z", vatRateBp: 1800, ticketNo: null, fiscal: null,
});

vi.mock("../checkout/dayReport", async (actual) => ({
  ...(await actual<typeof import("../checkout/dayReport")>()),
  dayReportBySale: async () => ({ reports: [[bill("A", "Espresso")], [bill("B", "Croissant")]] }),
}));

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
});
afterEach(() => native.uninstall());

const inDialog = () => document.activeElement?.closest("[role=dialog]") ?? null;

describe("Enter presses the main button", () => {
  const shift = { date: "2026-12-16T08:00:00.000Z", startTime: "09:00", endTime: "", totalSales: 0, totalDiscount: 0, totalAmountPaid: 0, totalStoreDebt: 0 };
  it.each<[string, (press: () => void) => ReactElement]>([
    ["Instructions", (press) => <KeyboardHelpDialog open onClose={press} />],
    ["a bill", (press) => <SaleReceiptView rows={[bill("A", "Espresso")]} open onClose={press} />],
    ["the shift closed remotely", (press) => <MessageDialog open message="Closed" buttonText="OK" onButton={press} onClose={() => undefined} />],
    [
      "the shift report without its close",
      (press) => <ShiftReportDialog open canClose={false} shift={shift} title="Shift Report" texts={shiftReportTexts(i18n.t.bind(i18n))} onClose={press} onCloseShift={() => undefined} />,
    ],
    [
      "the offer to send queued sales",
      (press) => <LogoutSaveSalesDialog shown hasLocalSales saving={false} label="" localSalesLabel="Sales waiting" saveLabel="Send sales" cancelLabel="Cancel" onSave={press} onClose={() => undefined} />,
    ],
    [
      "the logout warning",
      (press) => <ConfirmDialog open title="Warning" message="Sales in the cart" labels={{ confirm: "Logout", cancel: "Cancel" }} onConfirm={press} onCancel={() => undefined} />,
    ],
  ])("%s", async (_what, dialog) => {
    const press = vi.fn();
    const user = userEvent.setup();
    render(dialog(press));
    await screen.findByRole("dialog");
    await waitFor(() => expect(inDialog()).not.toBeNull());
    await user.keyboard("{Enter}");
    expect(press).toHaveBeenCalledTimes(1);
  });
});

it("the day's bills: a bill opened by keys keeps the focus, not the toolbar behind; Enter goes back to the list", async () => {
  function Toolbar() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          Shift Bills
        </button>
        <ShiftBillsDialog open={open} onClose={() => setOpen(false)} title="Shift Report" emptyText="No sales" />
      </>
    );
  }
  const user = userEvent.setup();
  render(<Toolbar />);
  await user.click(screen.getByRole("button", { name: "Shift Bills" }));
  const [first] = await screen.findAllByRole("button", { name: /Arta/ });
  await waitFor(() => expect(inDialog()).not.toBeNull());
  await user.tab();
  expect(first).toHaveFocus();
  await user.keyboard("{Enter}");
  await screen.findByText("Espresso");
  // Once the list has faded out (a busy machine takes its time), the focus is still on the bill's Close.
  await waitFor(() => expect(screen.getAllByRole("dialog")).toHaveLength(1), { timeout: 5000 });
  await waitFor(() => expect(screen.getByRole("button", { name: "Close" })).toHaveFocus());
  await user.keyboard("{Enter}");
  await screen.findByText("Shift Report");
  await waitFor(() => expect(screen.getAllByRole("dialog")).toHaveLength(1), { timeout: 5000 });
  await waitFor(() => expect(inDialog()).not.toBeNull());
  expect(screen.queryByText("Espresso")).toBeNull();
});
