// The counter keeps the money right: what a scan or a custom item adds, the
// total and change it shows, a held cart's order discount, and cart and
// payment inputs that refuse what a till cannot take.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Provider } from "react-redux";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../platform/i18n";
import { makeStore, type CatalogueItem } from "../platform/store";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { resetLocalDatabaseForTests, withDatabase } from "../platform/db/database";
import type { Employee } from "../staff/db";
import type { DraftLine, SaleDraft } from "../fiscal/types";
import { installFakeSession } from "../identity/testing";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { sendScan } from "../platform/native";
import { listShifts, type ShiftRecord } from "../shift";
import { SalesCounterScreen } from "./SalesCounterScreen";


let fake: FakeNative;
let cloud: FakeCloud;
let commits: SaleDraft[];

// The native arithmetic as far as these carts need it.
function quoteOf(draft: SaleDraft) {
  const lines = draft.lines.map((l: DraftLine) => {
    const gross = Math.round((l.unitPrice * l.quantityMilli) / 1000);
    const off = l.discount.type === "percent" ? Math.round((gross * l.discount.bp) / 10000) : 0;
    return { gross, discount: off, ttc: gross - off, ht: gross - off, vatBp: l.vatBp };
  });
  const sub = lines.reduce((s, l) => s + l.ttc, 0);
  const d = draft.orderDiscount;
  const discount = d.type === "amount" ? d.cents : d.type === "percent" ? Math.round((sub * d.bp) / 10000) : 0;
  const ttc = sub - discount;
  return { lines, vat: [{ vatBp: 0, baseHt: ttc, vat: 0, ttc }], ttc, ht: ttc, tva: 0, discount };
}

const PRODUCTS: CatalogueItem[] = [
  { id: "p1", productID: "p1", name: "Cheese", displayName: "Cheese", barcode: "7001", price: 19.3, vatRateBp: 0, inStock: 1, unit: "pc" },
  { id: "p2", productID: "p2", name: "Apples", displayName: "Apples", barcode: "7002", price: 2, vatRateBp: 0, inStock: 1, unit: "kg" },
  { id: "p3", productID: "p3", name: "Gum", displayName: "Gum", barcode: "7003", price: 0.8, vatRateBp: 0, inStock: 1, unit: "pc" },
  { id: "p4", productID: "p4", name: "Tea", displayName: "Tea", barcode: "7004", price: 5, vatRateBp: 0, inStock: 1, unit: "pc" },
  // Two units of one product: one barcode, each its own serial number.
  ...["SN-0001", "SN-0002"].map((serialNumber, i) => ({
    id: `i-${i + 1}`, productID: "p5", productItemID: `i-${i + 1}`, name: "Phone", displayName: "Phone", barcode: "8800", serialNumber, status: "AVAILABLE",
    price: 120, vatRateBp: 0, inStock: 1, unit: "pc", metadata: { color: i ? "black" : "white" },
  })),
];
const EMPLOYEE = { employeeID: "e-1", firstname: "Ana", lastname: "Berisha", adminID: "biz-1", managerID: "m-1", branchID: "no-branch", securityCode: 12345 } as Employee;

beforeEach(async () => {
  resetLocalDatabaseForTests();
  localStorage.clear();
  commits = [];
  fake = installFakeNative({
    ensure_db_file: () => "/data/marlune_sales.db",
    get_db_key: () => "01".repeat(32),
    fiscal_status: () => ({ registered: true, tillId: "t", tillNumber: 1, lastSeq: 0, ackedSeq: 0, pending: 0 }),
    fiscal_atk_status: () => ({ onboarded: false, pending: 0, rejected: 0, sefId: null, lastError: null }),
    fiscal_outbox_next: () => ({ entries: [], checkpoint: null }),
    fiscal_quote: (args) => quoteOf(args.draft as SaleDraft),
    fiscal_commit_sale: (args) => {
      const draft = args.draft as SaleDraft;
      commits.push(draft);
      return { seq: commits.length, ticketNo: `1-${commits.length}`, tillNumber: 1, ts: new Date().toISOString(), businessDate: "d", quote: quoteOf(draft), payments: draft.payments, change: 0, rounding: 0, hash: "h", duplicate: false, atk: null };
    },
  });
  cloud = installFakeCloud({
    FiscalQuery: () => ({ fiscalQuery: { body: JSON.stringify({ success: true, data: { configured: true, defaultVatBp: 0, cashRounding: "none" } }) } }),
  });
  installFakeSession({ userId: "u-1", attributes: { sub: "u-1", "custom:adminID": "biz-1", email: "owner@example.com" } });
  vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 204 })));
  localStorage.setItem("marlune.printerPrompted", "1");
  await withDatabase((db) =>
    db.execute("INSERT INTO shift (date, startTime, endTime, totalSales, totalDiscount, totalAmountPaid, totalStoreDebt) VALUES ('2026-12-16', '08:00', '', 0, 0, 0, 0)"),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
  cloud.uninstall();
  fake.uninstall();
});

const UNREGISTERED = { registered: false, tillId: null, tillNumber: null, lastSeq: 0, ackedSeq: 0, pending: 0 };

async function renderCounter() {
  const [shift] = await listShifts();
  const actions = { onLogout: vi.fn(), onLogoutAfterShiftClosed: vi.fn(), onShiftOpened: vi.fn() };
  render(
    <Provider store={makeStore()}>
      <SalesCounterScreen catalogue={PRODUCTS} business={null} employee={EMPLOYEE} shift={shift as ShiftRecord} displayName="Shop" {...actions} />
    </Provider>,
  );
  await waitFor(() => expect(fake.calls.some((c) => c.cmd === "fiscal_status")).toBe(true));
}

const cartLines = () => document.querySelectorAll('[data-testid="cart"] tr[data-line]');
async function addByScan(code: string, lines: number) {
  act(() => void sendScan(code));
  await waitFor(() => expect(cartLines()).toHaveLength(lines));
}
const field = (name: string) => document.querySelector<HTMLInputElement>(`[data-field="${name}"]`)!;
const rowInput = (i: number, name: "quantity" | "discount") => cartLines()[i].querySelector<HTMLInputElement>(`input[aria-label="${name}"]`)!;
const rowTotal = (i: number) => cartLines()[i].querySelector('[data-testid="line-total"]')!.textContent;

describe("the counter's money", () => {
  it("a scanned serial number adds that unit at its price", async () => {
    await renderCounter();
    await addByScan("SN-0002", 1);
    expect(cartLines()[0]).toHaveTextContent("SN-0002 · black");
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("120.00"));
  });

  it("a custom item of 3 × 2.00 adds 6.00", async () => {
    const user = userEvent.setup();
    await renderCounter();
    await user.click(screen.getByRole("button", { name: "+ Custom item" }));
    await screen.findByRole("heading", { name: "Add custom item" });
    await user.type(screen.getByPlaceholderText("Item name"), "Gift wrap");
    await user.type(screen.getByPlaceholderText("Price"), "2");
    await user.clear(screen.getByPlaceholderText("Quantity"));
    await user.type(screen.getByPlaceholderText("Quantity"), "3");
    await user.click(screen.getByRole("button", { name: "Add" }));
    await waitFor(() => expect(cartLines()).toHaveLength(1));
    expect(rowInput(0, "quantity").value).toBe("3");
    expect(rowTotal(0)).toBe("6.00");
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("6.00"));
  });

  it.each([
    ["the journal's quote on a registered till", true],
    ["the page's own sum on a till that sells through the cloud", false],
  ])("the total to pay follows each line's quantity and discount: %s", async (_name, registered) => {
    if (!registered) fake.on({ fiscal_status: () => UNREGISTERED });
    await renderCounter();
    await addByScan("7004", 1);
    // [field, typed, total to pay]
    for (const [name, typed, total] of [["quantity", "2", "10.00"], ["discount", "10", "9.00"]] as const) {
      fireEvent.change(rowInput(0, name), { target: { value: typed } });
      await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent(`${total} EUR`));
      expect(field("paid").value, typed).toBe(total);
    }
  });

  it("the panel names a split payment's parts, and shows the cart struck above an order-discounted total with the discount under it", async () => {
    await renderCounter();
    await addByScan("7004", 1);
    fireEvent.change(rowInput(0, "quantity"), { target: { value: "2" } });
    const total = screen.getByTestId("total");
    await waitFor(() => expect(total).toHaveTextContent("10.00 EUR"));
    fireEvent.change(field("card"), { target: { value: "3" } });
    expect(screen.getByTestId("payment-method")).toHaveTextContent("Payment: Cash 7.00 + Card 3.00");
    fireEvent.change(field("card"), { target: { value: "0" } });
    fireEvent.change(field("order-discount"), { target: { value: "2" } });
    await waitFor(() => expect(total).toHaveTextContent("8.00 EUR"));
    // [the line above the total, the total, the line under it]
    const figures = [total.previousElementSibling!, total, total.nextElementSibling!];
    expect(figures.map((p) => p.textContent)).toEqual(["10.00 EUR", "8.00 EUR", "− 2.00 EUR"]);
    expect(figures[0]).toHaveClass("line-through");
  });

  it("an amount given below the cash due shows change 0.00, never a negative change, also after a cloud sale", async () => {
    fake.on({ fiscal_status: () => UNREGISTERED });
    cloud.on({
      RegisterSales: () => ({
        registerSales: { body: JSON.stringify({ success: true, receiptNo: "R1", vat: { ht: 1930, tva: 0, rates: [], lines: [0] }, rounding: 0 }) },
      }),
    });
    await renderCounter();
    await addByScan("7001", 1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("19.30"));
    // [amount given, card part, change]: the cash due is 19.30 less the card part.
    const steps = [["5", "0", "0.00"], ["19.29", "0", "0.00"], ["5", "10", "0.00"], ["10", "10", "0.70"], ["0", "0", "0.00"]];
    for (const [given, card, change] of steps) {
      fireEvent.change(field("card"), { target: { value: card } });
      fireEvent.change(field("amount-given"), { target: { value: given } });
      expect(screen.getByTestId("change"), `${given} with ${card} by card`).toHaveTextContent(`${change} EUR`);
    }
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    expect(cloud.requests.filter((r) => r.operation === "RegisterSales")).toHaveLength(1);
    expect(screen.getByTestId("change")).toHaveTextContent("0.00 EUR");
  });

  it("a held cart of one line is listed as 1 Item and comes back with its 10 % order discount", async () => {
    const user = userEvent.setup();
    await renderCounter();
    await addByScan("7001", 1);
    fireEvent.change(field("order-discount"), { target: { value: "10" } });
    await user.click(screen.getByRole("button", { name: "%" }));
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("17.37"));
    await user.click(screen.getByRole("button", { name: "Hold sale" }));
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    await user.click(screen.getByRole("button", { name: /Held sales/ }));
    // One line is one Item.
    expect(await screen.findByText("1 Item · 19.30 EUR")).toBeInTheDocument();
    await user.click(await screen.findByRole("button", { name: "Resume" }));
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("17.37"));
    expect(field("order-discount").value).toBe("10");
    expect(screen.getByRole("button", { name: "%" })).toHaveAttribute("aria-pressed", "true");
  });

  it("a cart row takes a comma quantity where the unit allows it; what gives no sale is shown refused and the line keeps its value", async () => {
    await renderCounter();
    await addByScan("7002", 1);
    await addByScan("7001", 2);
    // [row, field, typed, the row's total, the reason shown, the field once left]
    const steps: [number, "quantity" | "discount", string, string, string | null, string][] = [
      [0, "quantity", "1,5", "3.00", null, "1.5"],
      [1, "quantity", "1,5", "19.30", "This item is sold in whole units: type 1 or more, without decimals.", "1"],
      [1, "quantity", "-1", "19.30", "The quantity must be above 0 and at most 10000.", "1"],
      [0, "quantity", "0", "3.00", "The quantity must be above 0 and at most 10000.", "1.5"],
      [1, "discount", "150", "19.30", "A discount in percent is from 0 to 100.", "0"],
      [1, "discount", "12,5", "16.89", null, "12.5"],
    ];
    for (const [row, name, typed, total, reason, left] of steps) {
      fireEvent.change(rowInput(row, name), { target: { value: typed } });
      expect(rowTotal(row), typed).toBe(total);
      expect(cartLines()[row].querySelector('[role="status"]')?.textContent ?? null, typed).toBe(reason);
      fireEvent.blur(rowInput(row, name));
      expect(rowInput(row, name).value, typed).toBe(left);
    }
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("19.89"));
    // Typed key by key, 150 % passes 15 % on the way: the refusal goes back to what the field held before.
    const discount = rowInput(1, "discount");
    fireEvent.focus(discount);
    for (const typed of ["12.5", "1", "15", "150"]) fireEvent.change(discount, { target: { value: typed } });
    expect(rowTotal(1)).toBe("16.89");
    fireEvent.blur(discount);
    expect(discount.value).toBe("12.5");
  });

  // What is booked is what the cashier sees: a quantity confirmed with Enter
  // is what a refused text goes back to, and nothing sells while a field
  // shows a text it refused.
  it("a refused quantity goes back to the one confirmed with Enter; Register's button and F5 book nothing while it shows", async () => {
    await renderCounter();
    await addByScan("7004", 1);
    const quantity = rowInput(0, "quantity");
    fireEvent.focus(quantity);
    fireEvent.change(quantity, { target: { value: "12" } });
    fireEvent.keyDown(quantity, { key: "Enter" });
    fireEvent.change(quantity, { target: { value: "123830001" } });
    expect(rowTotal(0)).toBe("60.00");
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("60.00"));
    quantity.setSelectionRange(9, 9);
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    // The refused text selected in its field, to be typed over.
    expect(quantity).toHaveFocus();
    expect([quantity.selectionStart, quantity.selectionEnd]).toEqual([0, 9]);
    fireEvent.keyDown(window, { key: "F5" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(quantity).toHaveValue("123830001");
    fireEvent.blur(quantity);
    expect(quantity).toHaveValue("12");
    // Mended to 2: the one sale is of 2, none of 12 went before it.
    fireEvent.change(quantity, { target: { value: "2" } });
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("10.00"));
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    await waitFor(() => expect(commits).toHaveLength(1));
    expect(commits[0].lines.map((l) => l.quantityMilli)).toEqual([2000]);
  });

  it("paid typed with a comma covers the sale; an amount given beyond the ceiling is refused and never journaled", async () => {
    await renderCounter();
    await addByScan("7003", 1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("0.80"));
    for (const [name, typed, reason] of [
      ["amount-given", "99999999999", "An amount is from 0 to 10000000.00."],
      ["card", "-1", "An amount is from 0 to 10000000.00."],
      ["paid", "1.005", "At most 2 decimals."],
    ]) {
      fireEvent.change(field(name), { target: { value: typed } });
      expect(screen.getByRole("status")).toHaveTextContent(reason);
      fireEvent.blur(field(name));
    }
    expect([field("amount-given").value, field("card").value, field("paid").value]).toEqual(["0", "0", "0.80"]);
    fireEvent.change(field("paid"), { target: { value: "1,5" } });
    expect(field("paid").value).toBe("1.5");
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    await waitFor(() => expect(commits).toHaveLength(1));
    expect(commits[0]).toMatchObject({ payments: [{ method: "CASH", amount: 80 }], expectedTotal: 80 });
    expect(commits[0].cashGiven).toBeUndefined();
  });
});
