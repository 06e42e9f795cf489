// The counter by scanner and keyboard: scans, cart keys, and where the focus lands.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { i18n } from "../platform/i18n";
import { rig, renderCounter, renderWhileCatalogueLoads, cartLines, scan, keyAt, searchBox, addByScan, BREAD, setUpCounterRig } from "./counterRig";
import { SCAN_STALL_MS, SCANNER_GAP_MS } from "./scanner";
import { Provider } from "react-redux";
import { makeStore } from "../platform/store";
import { withDatabase } from "../platform/db/database";
import { enqueuePendingSale } from "../checkout/pendingSales";
import { WorkerDashboard } from "../till/WorkerDashboard";

setUpCounterRig();

// The scanner's timers and the page's clock they check for lateness, both
// moved by the test alone: a loaded machine makes no timer late.
const useScannerTime = () => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });

describe("SalesCounterScreen", () => {
  it("adds a scanned product after four quick keys, never after three", async () => {
    await renderCounter();
    await addByScan("4006", 1);
    useScannerTime();
    scan("400");
    act(() => vi.advanceTimersByTime(150));
    vi.useRealTimers();
    expect(cartLines()).toHaveLength(1);
  });

  // A scanner types 5 ms apart; a busy page may run the handlers of its
  // keys late, after the gap's timer, while their time stamps stay 5 ms apart.
  it.each([
    ["a code ending with Enter is looked up at the Enter", [...BREAD].map((k, i) => [k, 5 * i] as const), [["Enter", 65]] as const, 0, 1],
    ["a code ending with a newline character (Enter as X's typing tools send it)", [...BREAD].map((k, i) => [k, 5 * i] as const), [["\n", 65]] as const, 0, 1],
    ["a burst whose handlers ran late is still one scan", [...BREAD.slice(0, 6)].map((k, i) => [k, 5 * i] as const), [...BREAD.slice(6), "Enter"].map((k, i) => [k, 30 + 5 * i] as const), 150, 1],
    ["keys a person types 150 ms apart add nothing", [...BREAD.slice(0, 6)].map((k, i) => [k, 150 * i] as const), [...BREAD.slice(6), "Enter"].map((k, i) => [k, 900 + 150 * i] as const), 150, 0],
  ])("scanner: %s", async (_name, first, rest, lateBy, lines) => {
    await renderCounter();
    useScannerTime();
    for (const [key, at] of first) keyAt(key, at);
    act(() => vi.advanceTimersByTime(lateBy));
    for (const [key, at] of rest) keyAt(key, at);
    expect(cartLines()).toHaveLength(lines);
    act(() => vi.advanceTimersByTime(150));
    vi.useRealTimers();
    expect(cartLines()).toHaveLength(lines);
  });

  it.each([
    ["Amount given", () => document.querySelector<HTMLInputElement>('[data-field="amount-given"]')!, "20"],
    ["the search box", () => searchBox() as HTMLInputElement, "Mil"],
  ])("a scan while %s has the focus adds the product and leaves the field as it was", async (_name, field, typed) => {
    await renderCounter();
    act(() => field().focus());
    fireEvent.input(field(), { target: { value: typed } });
    [...BREAD, "Enter"].forEach((key, i) => keyAt(key, 1000 + 5 * i));
    await waitFor(() => expect(cartLines()).toHaveLength(1));
    expect(field()).toHaveValue(field().type === "number" ? Number(typed) : typed);
    expect(field()).toHaveFocus();
  });

  // A cashier types 30 into Amount given (keys a person's 77 ms apart) and
  // scans: a scan that begins within the gap joins the typed keys' burst.
  it.each([30, 60, 99, 100].flatMap((gap) => [[gap, "with Enter"], [gap, "without Enter"]] as const))(
    "a scan %i ms after keys typed into Amount given (%s) adds its product and leaves the typed amount",
    async (gap, end) => {
      await renderCounter();
      const given = () => document.querySelector<HTMLInputElement>('[data-field="amount-given"]')!;
      act(() => given().focus());
      fireEvent.input(given(), { target: { value: "" } });
      useScannerTime();
      keyAt("3", 1000);
      keyAt("0", 1077);
      const scanned = 1077 + gap;
      [...BREAD].forEach((key, i) => keyAt(key, scanned + 5 * i));
      if (end === "with Enter") keyAt("Enter", scanned + 5 * BREAD.length);
      act(() => vi.advanceTimersByTime(150));
      vi.useRealTimers();
      expect(cartLines()).toHaveLength(1);
      expect(cartLines()[0]).toHaveTextContent("Village bread");
      expect(given()).toHaveValue("30");
    },
  );

  it("a scan into the search box never opens its list; a person's typing does, a key after a pause a moment later", async () => {
    await renderCounter();
    await waitFor(() => expect(searchBox()).toHaveFocus());
    useScannerTime();
    const shown = new Set<string | null>();
    for (const [code, end] of [[BREAD, "Enter"], [BREAD, ""], ["4006", ""]] as const) {
      [...code, end].filter(Boolean).forEach((key, i) => {
        keyAt(key, 1000 * (cartLines().length + 1) + 5 * i);
        shown.add(searchBox().getAttribute("aria-expanded"));
      });
      act(() => vi.advanceTimersByTime(150));
      shown.add(searchBox().getAttribute("aria-expanded"));
    }
    expect(cartLines()).toHaveLength(3);
    expect([...shown]).toEqual(["false"]);
    expect(searchBox()).toHaveValue("");
    // A key is in the box at once; its list waits for the scanner's gap, as a scan may follow.
    keyAt("M", 9000);
    expect(searchBox()).toHaveValue("M");
    act(() => vi.advanceTimersByTime(SCANNER_GAP_MS - 10));
    expect(searchBox()).toHaveAttribute("aria-expanded", "false");
    act(() => vi.advanceTimersByTime(10));
    expect(searchBox()).toHaveAttribute("aria-expanded", "true");
    // Keys at a scanner's pace are in the box too, searched for once the next comes at a person's pace.
    keyAt("i", 9150);
    keyAt("l", 9160);
    expect(searchBox()).toHaveValue("Mil");
    keyAt("k", 9220);
    expect(searchBox()).toHaveValue("Milk");
    expect(screen.getByRole("cell", { name: "Milk" })).toBeInTheDocument();
    // Fast keys that are no code may be a scan whose next keys are late: typed a while after the gap.
    [..."7777"].forEach((key, i) => keyAt(key, 9400 + 5 * i));
    act(() => vi.advanceTimersByTime(SCANNER_GAP_MS + 10));
    expect(screen.getByRole("cell", { name: "Milk" })).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(SCAN_STALL_MS));
    vi.useRealTimers();
    expect(searchBox()).toHaveValue("Milk7777");
    // Typed fast into Amount given and Register pressed at once: the whole amount counts.
    const given = document.querySelector<HTMLInputElement>('[data-field="amount-given"]')!;
    act(() => given.focus());
    fireEvent.input(given, { target: { value: "" } });
    [..."25"].forEach((key, i) => keyAt(key, 20_000 + 5 * i));
    fireEvent.pointerDown(screen.getByRole("button", { name: "Register" }));
    expect(given).toHaveValue("25");
    expect(searchBox()).toHaveAttribute("aria-expanded", "true");
    expect(screen.queryByRole("cell", { name: "Milk" })).toBeNull();
  });

  it("while the catalogue is read it says so; scans made meanwhile are added once it is in, an unknown code lands in the search box", async () => {
    const catalogueIn = await renderWhileCatalogueLoads();
    expect(screen.getByRole("status")).toHaveTextContent("Loading products...");
    [...BREAD, "Enter"].forEach((key, i) => keyAt(key, 1000 + 5 * i));
    [..."77770001", "Enter"].forEach((key, i) => keyAt(key, 2000 + 5 * i));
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

  it("an Enter that comes after the gap added a scan ends that scan and does not also add the search's marked row", async () => {
    const user = userEvent.setup();
    await renderCounter();
    await user.type(searchBox(), "Mil");
    useScannerTime();
    [...BREAD].forEach((key, i) => keyAt(key, 5000 + 5 * i));
    act(() => vi.advanceTimersByTime(150));
    vi.useRealTimers();
    expect(cartLines()).toHaveLength(1);
    keyAt("Enter", 5000 + 60 + 200);
    expect(cartLines()).toHaveLength(1);
    expect(searchBox()).toHaveValue("Mil");
    // Enter on its own adds the marked row.
    keyAt("Enter", 9000);
    await waitFor(() => expect(cartLines()).toHaveLength(2));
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
    useScannerTime();
    fireEvent.keyDown(window, { key: "F5" });
    scan("5001");
    fireEvent.keyDown(window, { key: "Escape" });
    act(() => vi.advanceTimersByTime(150));
    vi.useRealTimers();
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
