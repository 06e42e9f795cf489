// The counter by scanner and keyboard: scans, cart keys, and where the focus lands.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { i18n } from "../platform/i18n";
import { rig, renderCounter, renderWhileCatalogueLoads, cartLines, scan, searchBox, addByScan, BREAD, setUpCounterRig } from "./counterRig";
import { Provider } from "react-redux";
import { makeStore } from "../platform/store";
import { withDatabase } from "../platform/db/database";
import { enqueuePendingSale } from "../checkout/pendingSales";
import { WorkerDashboard } from "../till/WorkerDashboard";

setUpCounterRig();

describe("SalesCounterScreen", () => {
  // The shell hands the page each burst of a scanner's keys as one code and
  // asks whether it was a scan: taken, its keys never reach a field; not
  // taken, they come as typed keys.
  it.each([
    ["a barcode while the search box holds typed text and shows its list", () => searchBox() as HTMLInputElement, "Mil", BREAD, true],
    ["a barcode while Amount given holds a typed amount", () => document.querySelector<HTMLInputElement>('[data-field="amount-given"]')!, "20", BREAD, true],
    ["a code the catalogue does not hold", () => searchBox() as HTMLInputElement, "", "77770001", false],
  ])("scanner: %s", async (_name, field, holds, code, taken) => {
    await renderCounter();
    act(() => field().focus());
    fireEvent.input(field(), { target: { value: holds } });
    expect(scan(code)).toBe(taken);
    await waitFor(() => expect(cartLines()).toHaveLength(taken ? 1 : 0));
    if (taken) expect(cartLines()[0]).toHaveTextContent("Village bread");
    expect(field()).toHaveValue(holds);
    expect(field()).toHaveFocus();
    expect(searchBox()).toHaveAttribute("aria-expanded", holds === "Mil" ? "true" : "false");
  });

  it("while the catalogue is read it says so; scans made meanwhile are added once it is in, an unknown code lands in the search box", async () => {
    const catalogueIn = await renderWhileCatalogueLoads();
    expect(screen.getByRole("status")).toHaveTextContent("Loading products...");
    expect(scan(BREAD)).toBe(true);
    expect(scan("77770001")).toBe(true);
    expect(cartLines()).toHaveLength(0);
    expect(searchBox()).toHaveValue("");
    catalogueIn();
    await waitFor(() => expect(cartLines()).toHaveLength(1));
    expect(cartLines()[0]).toHaveTextContent("Village bread");
    expect(searchBox()).toHaveValue("77770001");
    expect(screen.queryByText("Loading products...")).toBeNull();
  });

  it("a search typed while the catalogue is read shows no empty answer, then the matches once it is in", async () => {
    const catalogueIn = await renderWhileCatalogueLoads();
    act(() => searchBox().focus());
    fireEvent.change(searchBox(), { target: { value: "Mil" } });
    expect(searchBox()).toHaveAttribute("aria-expanded", "false");
    expect(screen.getByRole("status")).toHaveTextContent("Loading products...");
    catalogueIn();
    expect(await screen.findByRole("cell", { name: "Milk" })).toBeInTheDocument();
    expect(searchBox()).toHaveAttribute("aria-expanded", "true");
    expect(searchBox()).toHaveValue("Mil");
  });

  it("after a sale and after a dialog closes, the focus is back in the emptied search box", async () => {
    const user = userEvent.setup();
    await renderCounter();
    await user.type(searchBox(), "Mil");
    await user.keyboard("{Enter}");
    await waitFor(() => expect(cartLines()).toHaveLength(1));
    await user.click(screen.getByRole("button", { name: "Register" }));
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    await waitFor(() => expect(searchBox()).toHaveFocus());
    expect(searchBox()).toHaveValue("");
    await user.click(screen.getByRole("button", { name: /Held sales/ }));
    await screen.findByRole("dialog");
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(searchBox()).toHaveFocus());
  });

  it("the focus given back when a dialog closes leaves the product list closed, whatever the box holds", async () => {
    const user = userEvent.setup();
    await renderCounter();
    await user.type(searchBox(), "Mil");
    await waitFor(() => expect(searchBox()).toHaveAttribute("aria-expanded", "true"));
    await user.click(screen.getByRole("button", { name: /Held sales/ }));
    await screen.findByRole("dialog");
    await user.keyboard("{Escape}");
    await waitFor(() => expect(searchBox()).toHaveFocus());
    expect(searchBox()).toHaveValue("Mil");
    expect(searchBox()).toHaveAttribute("aria-expanded", "false");
  });

  it("a press on Register leaves the focus in the search box; a sale that takes its time is drawn busy, and a second press journals nothing", async () => {
    const user = userEvent.setup();
    await renderCounter();
    await addByScan("5001", 1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("2.00"));
    let open!: () => void;
    rig.commitGate = new Promise<void>((resolve) => (open = resolve));
    searchBox().focus();
    const register = screen.getByRole("button", { name: "Register" });
    await user.click(register);
    expect(searchBox()).toHaveFocus();
    fireEvent.click(register);
    await waitFor(() => expect(register).toBeDisabled());
    open();
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    await waitFor(() => expect(register).toBeEnabled());
    expect(rig.commits).toHaveLength(1);
  });

  it("F5 then Enter registers once however often it is pressed; Escape removes the last line", async () => {
    await renderCounter();
    await addByScan("5001", 1);
    await addByScan("5001", 2);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(cartLines()).toHaveLength(1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("2.00"));
    let open!: () => void;
    rig.commitGate = new Promise<void>((resolve) => (open = resolve));
    for (let i = 0; i < 2; i++) {
      fireEvent.keyDown(window, { key: "F5" });
      await screen.findByRole("dialog");
      fireEvent.keyDown(window, { key: "Enter" });
      await waitFor(() => expect(rig.commits).toHaveLength(1));
    }
    open();
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    expect(rig.commits).toHaveLength(1);
  });

  it("ignores the cart keys while a dialog is open", async () => {
    const user = userEvent.setup();
    await renderCounter();
    await addByScan("5001", 1);
    await user.click(screen.getByRole("button", { name: /Held sales/ }));
    await screen.findByRole("dialog");
    fireEvent.keyDown(window, { key: "F5" });
    // The dialog's field would get the scan's keys.
    expect(scan("5001")).toBe(false);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(cartLines()).toHaveLength(1);
    expect(screen.queryByText(i18n.t("RegisterSalesInfo"))).toBeNull();
  });

  // The worker's dashboard shows its logout offer over the counter, in a
  // dialog of its own: the counter's keys must leave its Enter alone.
  it("Enter on Send sales in the worker's logout offer over the counter sends the queued sales", async () => {
    await withDatabase((db) => db.execute("DELETE FROM shift"));
    await enqueuePendingSale({ date: new Date(), sales: [], amountPaid: 2, amountGiven: 2, storeDebt: false, clientName: "", selectedClient: null, paymentMethod: "CASH", cashAmount: 2, cardAmount: 0, clientSaleId: "queued-1" });
    // The cloud refuses the batch: a send the offer started says so in it.
    rig.cloud.on({ RegisterOfflineSales: () => ({ registerOfflineSales: { body: JSON.stringify({ success: false, error: "WentWrong" }) } }) });
    const user = userEvent.setup();
    render(
      <Provider store={makeStore()}>
        <WorkerDashboard displayName="Wes" />
      </Provider>,
    );
    // Leaving the shift dialog without a shift logs the worker out.
    await user.click(await screen.findByRole("button", { name: "Cancel" }));
    const send = await screen.findByRole("button", { name: "Send sales" });
    await waitFor(() => expect(send).toHaveFocus());
    expect(document.querySelector("[data-screen=counter]")).not.toBeNull();
    await user.keyboard("{Enter}");
    expect(await screen.findByRole("dialog")).toHaveTextContent("Something went wrong. Please try again.");
  });

  // A dialog gives the focus back to what had it before it opened when it has
  // gone: a history fading out under the refund took the refund's focus.
  it("choosing a refund replaces the receipt history at once, and the refund keeps the focus", async () => {
    const receipt = { seq: 2, ticketNo: "01-000001", ts: "2026-12-16T09:05:00Z", businessDate: "2026-12-16", total: 200, lines: 1, operator: "Ana", customer: null, duplicates: 0 };
    rig.fake.on({
      fiscal_list_receipts: () => [receipt],
      fiscal_get_receipt: () => ({
        ...receipt,
        items: [{ label: "Milk", quantityMilli: 1000, unitPrice: 200, discount: 0, ttc: 200, vatBp: 0 }],
        vat: [{ vatBp: 0, baseHt: 200, vat: 0 }], ht: 200, tva: 0, discount: 0, payments: [{ method: "CASH", amount: 200 }], cashGiven: null, change: 0, rounding: 0, atk: null,
      }),
      fiscal_refundable: () => [{ index: 0, label: "Milk", productId: "p2", quantityMilli: 1000, refundedMilli: 0, unitPrice: 200, ttc: 200, vatBp: 0 }],
    });
    const user = userEvent.setup();
    await renderCounter();
    await user.click(await screen.findByRole("button", { name: i18n.t("ReceiptHistory") }));
    await user.click(await screen.findByRole("button", { name: /Ticket 01-000001/ }));
    await screen.findByTestId("receipt-detail");
    fireEvent.click(screen.getByRole("button", { name: i18n.t("Refund") }));
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(screen.queryByTestId("receipt-detail")).toBeNull();
    const quantity = await screen.findByRole("textbox", { name: "Milk" });
    await user.click(quantity);
    await user.keyboard("1");
    expect(quantity).toHaveValue("1");
  });
});
