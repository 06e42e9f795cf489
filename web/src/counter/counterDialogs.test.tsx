// The counter's toolbar dialogs: the bill re-print, the cash dialog and their texts.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Provider } from "react-redux";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../platform/i18n";
import { makeStore, type CatalogueItem } from "../platform/store";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { resetLocalDatabaseForTests, withDatabase } from "../platform/db/database";
import type { Employee } from "../staff/db";
import { installFakeSession } from "../identity/testing";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { sendScan } from "../platform/native";
import { listShifts, type ShiftRecord } from "../shift";
import { SalesCounterScreen } from "./SalesCounterScreen";

let fake: FakeNative;
let cloud: FakeCloud;

const PRODUCTS: CatalogueItem[] = [{ id: "p2", productID: "p2", name: "Milk", displayName: "Milk", barcode: "5001", price: 2, vatRateBp: 0, inStock: 1 }];
const EMPLOYEE = { employeeID: "e-1", firstname: "Ana", lastname: "Berisha", adminID: "biz-1", managerID: "m-1", branchID: "no-branch", securityCode: 12345 } as Employee;

function installTill(registered: boolean) {
  fake = installFakeNative({
    ensure_db_file: () => "/data/marlune_sales.db",
    get_db_key: () => "01".repeat(32),
    fiscal_status: () => ({ registered, tillId: "t", tillNumber: 1, lastSeq: 0, ackedSeq: 0, pending: 0 }),
    fiscal_atk_status: () => ({ onboarded: false, pending: 0, rejected: 0, sefId: null, lastError: null }),
    fiscal_outbox_next: () => ({ entries: [], checkpoint: null }),
    fiscal_list_receipts: () => [],
  });
}

beforeEach(() => {
  resetLocalDatabaseForTests();
  cloud = installFakeCloud({
    FiscalQuery: () => ({ fiscalQuery: { body: JSON.stringify({ success: true, data: { configured: true, defaultVatBp: 0 } }) } }),
  });
  installFakeSession({ userId: "u-1", attributes: { sub: "u-1", "custom:adminID": "biz-1", email: "owner@example.com" } });
  vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 204 })));
  localStorage.setItem("marlune.printerPrompted", "1");
});

afterEach(() => {
  vi.unstubAllGlobals();
  cloud.uninstall();
  fake.uninstall();
});

async function renderCounter(registered: boolean) {
  installTill(registered);
  await withDatabase((db) =>
    db.execute("INSERT INTO shift (date, startTime, endTime, totalSales, totalDiscount, totalAmountPaid, totalStoreDebt) VALUES ('2026-12-16', '08:00', '', 0, 0, 0, 0)"),
  );
  const [shift] = await listShifts();
  render(
    <Provider store={makeStore()}>
      <SalesCounterScreen
        catalogue={PRODUCTS}
        business={null}
        employee={EMPLOYEE}
        shift={shift as ShiftRecord}
        displayName="Shop"
        onLogout={vi.fn()}
        onLogoutAfterShiftClosed={vi.fn()}
        onShiftOpened={vi.fn()}
      />
    </Provider>,
  );
  await waitFor(() => expect(fake.calls.some((c) => c.cmd === "fiscal_status")).toBe(true));
  // The road is known once the status has been answered.
  if (registered) await screen.findByRole("button", { name: "Receipts" });
}

describe("counter toolbar dialogs", () => {
  // A registered till re-prints only through the journal, as counted duplicates:
  // a rebuilt original would carry no duplicate mark and reach a fiscal printer twice.
  it("Print Bill on a registered till clears the message and opens the receipt history", async () => {
    await renderCounter(true);
    fake.on({ fiscal_commit_sale: () => { throw "VALIDATION: refused"; }, fiscal_quote: () => ({ lines: [], vat: [], ttc: 200, ht: 200, tva: 0, discount: 0 }) });
    act(() => void sendScan("5001"));
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("2.00"));
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("The sale could not be signed");
    fireEvent.click(screen.getByRole("button", { name: "Print Bill" }));
    expect(await screen.findByRole("heading", { name: "Receipts" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(fake.calls.some((c) => c.cmd === "fiscal_list_receipts")).toBe(true);
  });

  it("the cash dialog keeps the type and reason chosen before when opened again", async () => {
    const user = userEvent.setup();
    await renderCounter(false);
    await user.click(screen.getByRole("button", { name: "Cash in / out" }));
    const dialog = await screen.findByRole("dialog");
    await user.click(within(dialog).getByRole("radio", { name: "Cash out" }));
    await user.click(within(dialog).getByRole("button", { name: "Expense" }));
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await user.click(screen.getByRole("button", { name: "Cash in / out" }));
    const again = await screen.findByRole("dialog");
    expect(within(again).getByRole("radio", { name: "Cash out" })).toBeChecked();
    expect(within(again).getByRole("button", { name: "Expense" })).toHaveAttribute("aria-pressed", "true");
  });

  it("the confirmation asks to Confirm; the day's bills are titled Shift Report", async () => {
    const user = userEvent.setup();
    await renderCounter(false);
    fireEvent.keyDown(window, { key: "F5" });
    const confirm = await screen.findByRole("dialog");
    expect(within(confirm).getAllByRole("button").map((b) => b.textContent)).toEqual(expect.arrayContaining(["Confirm", "Close"]));
    fireEvent.keyDown(window, { key: "F5" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await user.click(screen.getByRole("button", { name: "Shift Bills" }));
    expect(await screen.findByRole("heading", { name: "Shift Report" })).toBeInTheDocument();
  });
});
