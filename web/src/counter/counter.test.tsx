import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Provider } from "react-redux";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../platform/i18n";
import { i18n } from "../platform/i18n";
import { makeStore, type CatalogueItem } from "../platform/store";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { resetLocalDatabaseForTests, withDatabase } from "../platform/db/database";
import type { Employee } from "../staff/db";
import { CodedError } from "../fiscal/errors";
import type { DraftLine, SaleDraft } from "../fiscal/types";
import { installFakeSession } from "../identity/testing";
import { installFakeNative, type FakeCommand, type FakeNative } from "../platform/native/testing";
import { listShifts, type ShiftRecord } from "../shift";
import { counterAmounts } from "../checkout/amounts";
import { fiscalSaleErrorText } from "../checkout/fiscalRoad";
import { dismissUnprinted, unprintedReceipts } from "../checkout/afterSale";
import { addToDayReport } from "../checkout/dayReport";
import { defaultPrinterConfig, resetPrinterConfig, savePrinterConfig } from "../printing";
import { SalesCounterScreen } from "./SalesCounterScreen";

let fake: FakeNative;
let cloud: FakeCloud;
let commits: SaleDraft[];
let holdQuotes: number;
let releaseQuotes: (() => void)[];
let commitGate: Promise<void> | null;

const lineTtc = (l: DraftLine) => {
  const gross = Math.round((l.unitPrice * l.quantityMilli) / 1000);
  const off = l.discount.type === "percent" ? Math.round((gross * l.discount.bp) / 10000) : 0;
  return { gross, discount: off, ttc: gross - off, ht: gross - off, vatBp: l.vatBp };
};

function quoteOf(draft: SaleDraft) {
  const lines = draft.lines.map(lineTtc);
  const sub = lines.reduce((s, l) => s + l.ttc, 0);
  const d = draft.orderDiscount;
  const discount = d.type === "amount" ? d.cents : d.type === "percent" ? Math.round((sub * d.bp) / 10000) : 0;
  const ttc = sub - discount;
  return { lines, vat: [{ vatBp: 0, baseHt: ttc, vat: 0, ttc }], ttc, ht: ttc, tva: 0, discount };
}

const PRODUCTS: CatalogueItem[] = [
  { id: "p1", productID: "p1", name: "Bread", displayName: "Bread", barcode: "4006", price: 12.32, vatRateBp: 0, inStock: 1 },
  { id: "p2", productID: "p2", name: "Milk", displayName: "Milk", barcode: "5001", price: 2, vatRateBp: 0, inStock: 1 },
  { id: "p3", productID: "p3", name: "Village bread", displayName: "Village bread", barcode: "3830001000028", price: 0.8, vatRateBp: 0, inStock: 1 },
];
const EMPLOYEE = { employeeID: "e-1", firstname: "Ana", lastname: "Berisha", adminID: "biz-1", managerID: "m-1", branchID: "no-branch", securityCode: 12345 } as Employee;

beforeEach(async () => {
  resetLocalDatabaseForTests();
  commits = [];
  holdQuotes = 0;
  releaseQuotes = [];
  commitGate = null;
  fake = installFakeNative({
    ensure_db_file: () => "/data/marlune_sales.db",
    get_db_key: () => "01".repeat(32),
    fiscal_status: () => ({ registered: true, tillId: "t", tillNumber: 1, lastSeq: 0, ackedSeq: 0, pending: 0 }),
    fiscal_atk_status: () => ({ onboarded: false, pending: 0, rejected: 0, sefId: null, lastError: null }),
    fiscal_outbox_next: () => ({ entries: [], checkpoint: null }),
    fiscal_list_receipts: () => [],
    fiscal_quote: async (args) => {
      if (holdQuotes > 0) {
        holdQuotes -= 1;
        await new Promise<void>((resolve) => releaseQuotes.push(resolve));
      }
      return quoteOf(args.draft as SaleDraft);
    },
    fiscal_commit_sale: async (args) => {
      const draft = args.draft as SaleDraft;
      commits.push(draft);
      if (commitGate) await commitGate;
      const cash = draft.payments.filter((p) => p.method === "CASH").reduce((sum, p) => sum + p.amount, 0);
      const change = draft.cashGiven ? draft.cashGiven - cash : 0;
      return { seq: commits.length, ticketNo: `1-${commits.length}`, tillNumber: 1, ts: new Date().toISOString(), businessDate: "d", quote: quoteOf(draft), payments: draft.payments, change, rounding: draft.rounding ?? 0, hash: "h", duplicate: false, atk: null };
    },
  });
  cloud = installFakeCloud({
    FiscalQuery: () => ({ fiscalQuery: { body: JSON.stringify({ success: true, data: { configured: true, defaultVatBp: 0, cashRounding: "5c" } }) } }),
  });
  installFakeSession({ userId: "u-1", attributes: { sub: "u-1", "custom:adminID": "biz-1", email: "owner@example.com" } });
  vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 204 })));
  localStorage.setItem("marlune.printerPrompted", "1");
  for (const u of unprintedReceipts()) dismissUnprinted(u.adminId, u.seq);
  await withDatabase((db) =>
    db.execute("INSERT INTO shift (date, startTime, endTime, totalSales, totalDiscount, totalAmountPaid, totalStoreDebt) VALUES ('2026-12-16', '08:00', '', 0, 0, 0, 0)"),
  );
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  cloud.uninstall();
  fake.uninstall();
});

async function renderCounter() {
  const [shift] = await listShifts();
  const store = makeStore();
  const actions = { onLogout: vi.fn(), onLogoutAfterShiftClosed: vi.fn(), onShiftOpened: vi.fn() };
  render(
    <Provider store={store}>
      <SalesCounterScreen catalogue={PRODUCTS} business={null} employee={EMPLOYEE} shift={shift as ShiftRecord} displayName="Shop" {...actions} />
    </Provider>,
  );
  // Registered and quoted: the fiscal status and the tax profile have been read.
  await waitFor(() => expect(fake.calls.some((c) => c.cmd === "fiscal_status")).toBe(true));
  return actions;
}

const cartLines = () => document.querySelectorAll('[data-testid="cart"] tr[data-line]');
const scan = (code: string) => {
  for (const key of code) fireEvent.keyDown(window, { key });
};
// A key as the web view delivers it, made at `at` ms (its time stamp):
// unless a listener prevents it, a character goes into the focused field.
function keyAt(key: string, at: number) {
  const target = document.activeElement ?? document.body;
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  Object.defineProperty(event, "timeStamp", { value: at });
  act(() => void target.dispatchEvent(event));
  if (!event.defaultPrevented && key.length === 1 && target instanceof HTMLInputElement) {
    fireEvent.input(target, { target: { value: target.value + key } });
  }
}
const BREAD = "3830001000028";
const searchBox = () => screen.getByLabelText(i18n.t("TypreBarcodeName"));

const addByScan = async (code: string, lines: number) => {
  scan(code);
  await waitFor(() => expect(cartLines()).toHaveLength(lines));
};

describe("SalesCounterScreen", () => {
  it("at a first start without a shift, the printer prompt waits until the shift is opened", async () => {
    localStorage.removeItem("marlune.printerPrompted");
    await withDatabase((db) => db.execute("DELETE FROM shift"));
    const store = makeStore();
    const actions = { onLogout: vi.fn(), onLogoutAfterShiftClosed: vi.fn(), onShiftOpened: vi.fn() };
    render(
      <Provider store={store}>
        <SalesCounterScreen catalogue={PRODUCTS} business={null} employee={EMPLOYEE} shift={null} displayName="Shop" {...actions} />
      </Provider>,
    );
    const user = userEvent.setup();
    expect(await screen.findByRole("heading", { name: "Shift Details" })).toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: "Printer settings", hidden: true })).toBeNull();
    // Not marked as offered while it waits: the screen that follows the opened shift still shows it.
    expect(localStorage.getItem("marlune.printerPrompted")).toBeNull();
    await user.click(screen.getByRole("switch"));
    await user.click(screen.getByRole("button", { name: "Open Shift" }));
    expect(await screen.findByRole("heading", { name: "Printer settings" })).toBeInTheDocument();
    expect(localStorage.getItem("marlune.printerPrompted")).toBe("1");
  });

  it.each([
    ["a configured profile offers its active rates", true, ["18 % · Standard"]],
    ["a profile not configured offers none", false, []],
  ])("custom item: %s", async (_name, configured, offered) => {
    cloud.on({
      FiscalQuery: () => ({
        fiscalQuery: {
          body: JSON.stringify({
            success: true,
            data: {
              configured,
              defaultVatBp: 1800,
              vatRates: [
                { id: "a", bp: 1800, label: "Standard", active: true },
                { id: "b", bp: 800, label: "Reduced", active: false },
              ],
            },
          }),
        },
      }),
    });
    await renderCounter();
    await waitFor(() => expect(cloud.requests.some((r) => r.operation === "FiscalQuery")).toBe(true));
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "+ Custom item" }));
    await screen.findByRole("heading", { name: "Add custom item" });
    await waitFor(() => expect(screen.queryAllByRole("radio").map((r) => r.textContent)).toEqual(offered));
  });

  it("adds a scanned product after four quick keys, never after three", async () => {
    await renderCounter();
    await addByScan("4006", 1);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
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
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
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

  it("an Enter that comes after the gap added a scan ends that scan and does not also add the search's marked row", async () => {
    const user = userEvent.setup();
    await renderCounter();
    await user.type(searchBox(), "Mil");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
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

  it("rounds a 12.32 cash sale to 12.30 and journals it once", async () => {
    await renderCounter();
    await addByScan("4006", 1);
    await waitFor(() => expect(screen.getByTestId("rounding")).toHaveTextContent("Rounding −0.02 · To pay 12.30"));
    expect(document.querySelector<HTMLInputElement>('[data-field="paid"]')!.value).toBe("12.30");
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    expect(commits).toHaveLength(1);
    expect(commits[0]).toMatchObject({ rounding: -2, payments: [{ method: "CASH", amount: 1230 }], expectedTotal: 1232 });
    // The shift's totals are written after the receipt is on its way.
    await waitFor(async () => expect((await listShifts())[0]).toMatchObject({ totalSales: 12.32, totalAmountPaid: 12.3, totalCash: 12.3 }));
  });

  it("keeps a cash sale's change on the panel, in the till's currency, until the next line is added", async () => {
    await renderCounter();
    await addByScan("5001", 1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("2.00 EUR"));
    fireEvent.change(document.querySelector('[data-field="amount-given"]')!, { target: { value: "20" } });
    expect(screen.getByTestId("change")).toHaveTextContent("18.00 EUR");
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    expect(screen.getByTestId("change")).toHaveTextContent("18.00 EUR");
    await addByScan("5001", 1);
    expect(screen.getByTestId("change")).toHaveTextContent("0.00 EUR");
  });

  it("refuses a sale registered before the changed cart's quote arrived", async () => {
    await renderCounter();
    await addByScan("5001", 1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("2.00"));
    holdQuotes = 1;
    await addByScan("5001", 2);
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("The total changed while confirming. Check the total and confirm again.");
    expect(commits).toHaveLength(0);
    expect(cartLines()).toHaveLength(2);
    releaseQuotes.forEach((release) => release());
  });

  it("F5 then Enter registers once however often it is pressed; Escape removes the last line", async () => {
    await renderCounter();
    await addByScan("5001", 1);
    await addByScan("5001", 2);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(cartLines()).toHaveLength(1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("2.00"));
    let open!: () => void;
    commitGate = new Promise<void>((resolve) => (open = resolve));
    for (let i = 0; i < 2; i++) {
      fireEvent.keyDown(window, { key: "F5" });
      await screen.findByRole("dialog");
      fireEvent.keyDown(window, { key: "Enter" });
      await waitFor(() => expect(commits).toHaveLength(1));
    }
    open();
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    expect(commits).toHaveLength(1);
  });

  it("ignores the cart keys while a dialog is open", async () => {
    const user = userEvent.setup();
    await renderCounter();
    await addByScan("5001", 1);
    await user.click(screen.getByRole("button", { name: /Held sales/ }));
    await screen.findByRole("dialog");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.keyDown(window, { key: "F5" });
    scan("5001");
    fireEvent.keyDown(window, { key: "Escape" });
    act(() => vi.advanceTimersByTime(150));
    vi.useRealTimers();
    expect(cartLines()).toHaveLength(1);
    expect(screen.queryByText(i18n.t("RegisterSalesInfo"))).toBeNull();
  });

  // A dialog gives the focus back to what had it before it opened when it has
  // gone: a history fading out under the refund took the refund's focus.
  it("choosing a refund replaces the receipt history at once, and the refund keeps the focus", async () => {
    const receipt = { seq: 2, ticketNo: "01-000001", ts: "2026-12-16T09:05:00Z", businessDate: "2026-12-16", total: 200, lines: 1, operator: "Ana", customer: null, duplicates: 0 };
    fake.on({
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

describe("counter amounts and texts", () => {
  it.each<[string, ReturnType<typeof counterAmounts> extends infer A ? Partial<A> : never, Parameters<typeof counterAmounts>[0]]>([
    ["5-cent rounding", { total: 12.32, rounding: -2, toPay: 12.3, cash: 12.3, paymentMethod: "CASH" }, { cartTotal: 12.32, discountValue: "", discountMode: "amount", registered: false, quote: null, cardAmount: "0", fiveCentRounding: true }],
    ["split pays the card part exactly", { total: 12.32, rounding: -2, toPay: 12.3, cash: 7.3, paymentMethod: "SPLIT" }, { cartTotal: 12.32, discountValue: "", discountMode: "amount", registered: false, quote: null, cardAmount: "5", fiveCentRounding: true }],
    ["all by card: no rounding", { total: 12.32, rounding: 0, toPay: 12.32, cash: 0, paymentMethod: "CARD" }, { cartTotal: 12.32, discountValue: "", discountMode: "amount", registered: false, quote: null, cardAmount: "20", fiveCentRounding: true }],
    ["percent discount capped to the total", { orderDiscount: 10, total: 0 }, { cartTotal: 10, discountValue: "150", discountMode: "percent", registered: false, quote: null, cardAmount: "0", fiveCentRounding: false }],
  ])("%s", (_name, expected, input) => {
    expect(counterAmounts(input)).toMatchObject(expected);
  });

  const t = i18n.t.bind(i18n) as (key: string) => string;
  it.each([
    [new CodedError("VatMissing"), "A product in the cart has no VAT rate and no default rate is set. Set up VAT on the web dashboard."],
    [new CodedError("VatNotConfigured"), "VAT is not set up. The administrator can set it up under Tax settings in the web dashboard menu."],
    [new CodedError("TotalChanged"), "The total changed while confirming. Check the total and confirm again."],
    [new CodedError("CustomerRequired"), "Enter the customer's name to put the rest on their account."],
    [new CodedError("TooManyLines"), "A ticket can have at most 90 lines. Split the sale into two tickets."],
    [new CodedError("TaxProfileUnavailable", "offline"), "Could not load the VAT settings from the server (offline)"],
    [new CodedError("VALIDATION", "VALIDATION: bad line"), "The sale could not be signed (VALIDATION: bad line)"],
    [new Error("boom"), "The sale could not be signed (boom)"],
  ])("%s reads as the cashier's text", (error, text) => {
    expect(fiscalSaleErrorText(error, t)).toBe(text);
  });
});


describe("a sale's road", () => {
  const DB = "sqlite:/data/marlune_sales.db";
  const usePrinter = (print: FakeCommand) => {
    savePrinterConfig({ ...defaultPrinterConfig, transport: "tcp", host: "127.0.0.1", port: 9100 });
    fake.on({ fiscal_print: print });
  };
  const owedNotices = () => [...document.querySelectorAll('[data-notice="unprinted"]')].map((n) => n.textContent);
  const RECEIPT = {
    seq: 1, ticketNo: "1-1", ts: "2026-12-16T09:05:00Z", businessDate: "2026-12-16", total: 200, lines: 1, operator: "Ana", customer: null, duplicates: 1,
    items: [{ label: "Milk", quantityMilli: 1000, unitPrice: 200, discount: 0, ttc: 200, vatBp: 0 }],
    vat: [{ vatBp: 0, baseHt: 200, vat: 0 }], ht: 200, tva: 0, discount: 0, payments: [{ method: "CASH", amount: 200 }], cashGiven: null, change: 0, rounding: 0, atk: null,
  };

  afterEach(() => resetPrinterConfig());

  it.each<[string, () => void, RegExp]>([
    [
      "an answer that cannot be read",
      () => {
        usePrinter(() => null);
        fake.on({
          fiscal_commit_sale: (args) => {
            commits.push(args.draft as SaleDraft);
            const quote: Partial<ReturnType<typeof quoteOf>> = quoteOf(args.draft as SaleDraft);
            delete quote.vat;
            return { seq: 1, ticketNo: "1-1", tillNumber: 1, ts: new Date().toISOString(), quote, payments: [], change: 0, rounding: 0, hash: "h", duplicate: false, atk: null };
          },
        });
      },
      /Printing failed/,
    ],
    ["a printer that fails", () => usePrinter(() => { throw "IO: connection refused"; }), /Printer not found/],
  ])("once the journal answered the sale is done: %s is that step's problem, with the duplicate one press away", async (_name, arrange, problem) => {
    arrange();
    await renderCounter();
    await addByScan("5001", 1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("2.00"));
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    await waitFor(() => expect(owedNotices()).toHaveLength(1));
    expect(owedNotices()[0]).toMatch(/The receipt of ticket 1-1 was not printed\./);
    expect(owedNotices()[0]).toMatch(problem);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(cartLines()).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    expect(commits).toHaveLength(1);

    // The duplicate: one press, one journal entry, and the notice goes once printed.
    usePrinter(() => null);
    fake.on({ fiscal_record_duplicate: () => ({ receipt: RECEIPT, duplicateNo: 1, docNo: 2 }) });
    const press = screen.getByRole("button", { name: "Print duplicate" });
    fireEvent.click(press);
    fireEvent.click(press);
    await waitFor(() => expect(owedNotices()).toEqual([]));
    expect(fake.calls.filter((c) => c.cmd === "fiscal_record_duplicate")).toHaveLength(1);
  });

  it("a sale makes only the native calls it needs, and prints before the page's books", async () => {
    usePrinter(() => null);
    await renderCounter();
    await addByScan("5001", 1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("2.00"));
    // The shown quote is the cart's: the sale does not ask it again.
    await waitFor(() => expect(fake.calls.filter((c) => c.cmd === "fiscal_quote")).toHaveLength(2));
    const from = fake.messages.length;
    const sale = () => fake.messages.slice(from).filter((m) => m.plugin !== "log").map((m) => (m.plugin ? `${m.plugin}:${m.cmd}` : m.cmd));
    const needed = ["fiscal_commit_sale", "fiscal_outbox_next", "fiscal_print", "sql:execute", "sql:execute", "sql:select"];
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    await waitFor(() => expect(sale().sort()).toEqual([...needed].sort()));
    const rows = fake.database(DB).exec("SELECT ticketNo FROM daily_reports")[0].values;
    expect(rows).toEqual([["1-1"]]);
    expect(sale().indexOf("fiscal_print")).toBeLessThan(sale().indexOf("sql:execute"));
    await act(async () => undefined);
    expect(sale().sort()).toEqual([...needed].sort());
  });

  it("the counter takes in the journal's sales of the shift that its books lack, each owed its receipt", async () => {
    await withDatabase((db) => db.execute("UPDATE shift SET startTime = '00:00'"));
    const now = `${new Date().toISOString().slice(0, 19)}Z`;
    const today = new Date();
    const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate(), -1).toISOString();
    const summary = (seq: number, ts: string) => ({ ...RECEIPT, seq, ticketNo: `1-${seq}`, ts });
    await addToDayReport("e-1", [{ productID: "p2", total: 2, soldAt: new Date().toISOString() }], 2, 2, "Ana", {
      ticketNo: "1-1", vat: [], ht: 200, tva: 0, credit: 0, change: 0, payments: [], rounding: 0,
    });
    fake.on({
      fiscal_list_receipts: () => [summary(3, now), summary(2, now), summary(1, now), summary(0, yesterday)],
      fiscal_get_receipt: (args) => summary(Number(args.seq), now),
    });
    await renderCounter();
    await waitFor(() => expect(owedNotices()).toHaveLength(2));
    expect(owedNotices().map((n) => n?.match(/ticket (\S+) was not printed/)?.[1])).toEqual(["1-2", "1-3"]);
    expect(fake.calls.filter((c) => c.cmd === "fiscal_get_receipt").map((c) => c.args.seq)).toEqual([2, 3]);
    const rows = fake.database(DB).exec("SELECT ticketNo, productName, total FROM daily_reports ORDER BY ticketNo")[0].values;
    expect(rows).toEqual([["1-1", null, 2], ["1-2", "Milk", 2], ["1-3", "Milk", 2]]);
    await waitFor(async () => expect((await listShifts())[0]).toMatchObject({ totalSales: 4, totalCash: 4 }));
  });

  it.each<[string, boolean]>([
    ["before the first answer", false],
    ["during the re-check after the till dialog closed", true],
  ])("a sale started %s takes the road the answer gives", async (_name, afterTillDialog) => {
    const status = (registered: boolean) => ({ registered, tillId: "t", tillNumber: 1, lastSeq: 0, ackedSeq: 0, pending: 0 });
    let registered = !afterTillDialog;
    let answer!: () => void;
    let answered = new Promise<void>((resolve) => (answer = resolve));
    if (afterTillDialog) answer();
    fake.on({
      fiscal_status: async () => {
        await answered;
        return status(registered);
      },
    });
    await renderCounter();
    await addByScan("5001", 1);
    if (afterTillDialog) {
      // First answered unregistered; the till is registered from its dialog meanwhile.
      await waitFor(() => expect(screen.queryByRole("button", { name: i18n.t("ReceiptHistory") })).toBeNull());
      fireEvent.click(screen.getByRole("button", { name: "Till" }));
      await screen.findByRole("dialog");
      registered = true;
      answered = new Promise<void>((resolve) => (answer = resolve));
      fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    }
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    answer();
    await waitFor(() => expect(commits).toHaveLength(1));
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    expect(cloud.requests.filter((r) => r.operation === "RegisterSales")).toEqual([]);
  });

  it("the cloud's sale id belongs to one cart: kept for a retry, new for a changed or new cart", async () => {
    fake.on({ fiscal_status: () => ({ registered: false, tillId: null, tillNumber: null, lastSeq: 0, ackedSeq: 0, pending: 0 }) });
    let refuse = true;
    cloud.on({
      RegisterSales: () => ({
        registerSales: {
          body: JSON.stringify(refuse ? { success: false, error: "WentWrong" } : { success: true, receiptNo: "R1", vat: { ht: 200, tva: 0, rates: [], lines: [0] }, rounding: 0 }),
        },
      }),
    });
    const ids = () => cloud.requests.filter((r) => r.operation === "RegisterSales").map((r) => String(r.variables?.clientSaleId));
    const registerOnce = async (n: number) => {
      fireEvent.click(screen.getByRole("button", { name: "Register" }));
      await waitFor(() => expect(ids()).toHaveLength(n));
      await waitFor(() => expect(screen.getByRole("button", { name: "Register" })).toBeEnabled());
    };
    await renderCounter();
    await addByScan("5001", 1);
    await registerOnce(1); // refused
    await registerOnce(2); // the same cart again
    await addByScan("4006", 2); // changed after the refusal
    await registerOnce(3);
    fireEvent.click(screen.getByRole("button", { name: "Clear cart" }));
    await addByScan("4006", 1);
    await registerOnce(4); // refused
    refuse = false;
    await registerOnce(5); // accepted: the cart is sold
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    await addByScan("4006", 1);
    await registerOnce(6); // the same goods, another sale
    const [a, retried, changed, afterClear, accepted, next] = ids();
    expect(retried).toBe(a);
    expect(new Set([a, changed, afterClear, next]).size).toBe(4);
    expect(accepted).toBe(afterClear);
  });
});
