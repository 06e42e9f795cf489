import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import "../../platform/i18n";
import { installFakeNative, type FakeNative } from "../../platform/native/testing";
import type { CreditNote, ReceiptDetail } from "../../fiscal/types";
import { cents } from "../../platform/money";
import type { DayReportRow } from "../../checkout/dayReport";
import { billSummary } from "./CounterToolbar";
import { i18n } from "../../platform/i18n";
import { CounterToolbar, SaleReceiptView, ShiftBillsDialog, formatShortDateTime, type CounterToolbarProps } from "./index";
import { lastSale, onRefunded, printDuplicate, type FollowUpContext } from "../../checkout/followUps";

const printed = vi.hoisted(() => ({ receipts: [] as unknown[], answer: { printed: true } as { printed: boolean; reason?: string } }));
vi.mock("../../printing", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../printing")>()),
  PrintDispatcher: vi.fn(async (receipt: unknown) => {
    printed.receipts.push(receipt);
    return printed.answer;
  }),
}));

// The day's bills as the day report groups them: twelve sales of one row each.
const bills = vi.hoisted(() => ({ rows: [] as DayReportRow[][] }));
vi.mock("../../checkout/dayReport", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../checkout/dayReport")>()),
  dayReportBySale: async () => ({ reports: bills.rows }),
}));

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative({ fiscal_outbox_next: () => ({ tillId: "t", entries: [] }) });
  printed.receipts = [];
  printed.answer = { printed: true };
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  native.uninstall();
  vi.restoreAllMocks();
});

it("formatShortDateTime pads only the minutes", () => {
  expect(formatShortDateTime(new Date(2026, 2, 4, 9, 5))).toBe("4/3/2026 - 9:05");
  expect(formatShortDateTime(new Date(2026, 11, 16, 14, 30))).toBe("16/12/2026 - 14:30");
});

describe("CounterToolbar", () => {
  const handlers = () => {
    const names = ["onBack", "onInstructions", "onShiftBills", "onShiftReport", "onPrintBill", "onToggleShift", "onCashInOut", "onPrinterSettings", "onTillSettings"] as const;
    return Object.fromEntries(names.map((n) => [n, vi.fn()])) as unknown as Omit<CounterToolbarProps, "shiftOpen" | "employeeName"> & Record<string, ReturnType<typeof vi.fn>>;
  };

  it.each<[boolean, string, boolean]>([
    [true, "Close Shift", true],
    [false, "Open Shift", false],
  ])("with a shift open=%s shows %s; cash in/out shown=%s", async (shiftOpen, toggle, cash) => {
    const user = userEvent.setup();
    const h = handlers();
    render(<CounterToolbar {...h} shiftOpen={shiftOpen} employeeName="Arta Krasniqi" />);
    expect(screen.getByTitle("Arta Krasniqi")).toHaveTextContent("Arta Krasniqi");
    expect(!!screen.queryByRole("button", { name: "Cash in / out" })).toBe(cash);
    const clicks: [string, string][] = [
      ["Printer settings", "onPrinterSettings"],
      ["Till", "onTillSettings"],
      ["Instructions", "onInstructions"],
      ["Print Bill", "onPrintBill"],
      ["Shift Bills", "onShiftBills"],
      ["Shift Report", "onShiftReport"],
      [toggle, "onToggleShift"],
      ["Logout", "onBack"],
    ];
    for (const [name, handler] of clicks) {
      await user.click(screen.getByRole("button", { name }));
      expect(h[handler], name).toHaveBeenCalledTimes(1);
    }
  });
});

const row = (over: Partial<DayReportRow>): DayReportRow => ({
  saleID: "s", profileID: "p", productID: "prod", sellerName: "Arta", barcode: null, categoryID: "", productItem: "", salesheetID: "A",
  productName: "Espresso", quantity: 1, itemPrice: 1.5, total: 1.5, discount: 0, discountPrice: 0, amountPaid: 1.5, amountGiven: 2,
  soldAt: "2026-12-16T10:00:00.000Z", vatRateBp: 1800, ticketNo: null, fiscal: null, ...over,
});

describe("lastSale", () => {
  it.each<[string, DayReportRow[], string]>([
    ["the later soldAt wins", [row({ salesheetID: "A", soldAt: "2026-12-16T11:00:00Z" }), row({ salesheetID: "B", soldAt: "2026-12-16T10:00:00Z" })], "A"],
    ["a group's latest row counts", [row({ salesheetID: "A", soldAt: "2026-12-16T09:00:00Z" }), row({ salesheetID: "B", soldAt: "2026-12-16T10:00:00Z" }), row({ salesheetID: "A", soldAt: "2026-12-16T12:00:00Z" })], "A"],
    ["of equal times the group met later wins", [row({ salesheetID: "A" }), row({ salesheetID: "B" })], "B"],
  ])("%s", (_n, rows, id) => expect(lastSale(rows)?.[0].salesheetID).toBe(id));
});

const ctx = (over: Partial<FollowUpContext> = {}): FollowUpContext => ({
  adminId: "biz",
  employeeId: "e1",
  cashier: "Arta",
  labels: { total: "Total", paid: "Paid", change: "Change" },
  couponInfo: async () => undefined,
  t: (k) => k,
  ...over,
});

describe("printDuplicate", () => {
  const detail = (cashGiven: number | null): ReceiptDetail => ({
    seq: 4, ticketNo: "03-000004", ts: "2026-12-16T10:00:00Z", businessDate: "2026-12-16", total: cents(1000), lines: 1, operator: "Arta", customer: null, duplicates: 1,
    items: [{ label: "Espresso", quantityMilli: 2000, unitPrice: cents(500), discount: cents(0), ttc: cents(1000), vatBp: 1800 }],
    vat: [{ vatBp: 1800, baseHt: cents(847), vat: cents(153) }], ht: cents(847), tva: cents(153), discount: cents(0), payments: [{ method: "CASH", amount: cents(1000) }],
    cashGiven: cashGiven === null ? null : cents(cashGiven), change: cents(cashGiven ? cashGiven - 1000 : 0), rounding: cents(0), atk: null,
  });

  it.each<[number | null, number]>([
    [2000, 20],
    [null, 10],
  ])("cash given %s prints an amount given of %s", async (cashGiven, given) => {
    expect(await printDuplicate(ctx(), { receipt: detail(cashGiven), duplicateNo: 2 })).toBeUndefined();
    expect(printed.receipts[0]).toMatchObject({
      amountGiven: given, amountPaid: 10, total: 10, storeDebt: false, cashier: "Arta",
      sales: [{ productName: "Espresso", quantity: 2, itemPrice: 5, total: 10 }],
      fiscal: { ticketNo: "03-000004", duplicateNo: 2, vat: [{ rateBp: 1800, base: 847, vat: 153 }] },
    });
  });

  it("answers the print problem's text", async () => {
    printed.answer = { printed: false, reason: "printer_not_found" };
    expect(await printDuplicate(ctx(), { receipt: detail(null), duplicateNo: 1 })).toBe("PrinterNotFound");
  });
});

describe("onRefunded", () => {
  const note: CreditNote = {
    seq: 9, number: "03-000009", originalTicketNo: "03-000004", originalSeq: 4, ts: "2026-12-16T11:00:00Z",
    lines: [
      { index: 0, originalIndex: 0, label: "Espresso", productId: "prod-1", quantityMilli: 1000, ttc: cents(500), ht: cents(424), vatBp: 1800 },
      { index: 1, originalIndex: 1, label: "Cake", productId: "custom", quantityMilli: 1000, ttc: cents(300), ht: cents(254), vatBp: 1800 },
    ],
    vat: [{ vatBp: 1800, baseHt: cents(678), vat: cents(122) }], total: cents(800), ht: cents(678), tva: cents(122), payments: [{ method: "CASH", amount: cents(800) }],
    rounding: cents(0), reason: "Wrong item", customer: null, duplicate: false, atk: null,
  };

  it.each<[string, { printed: boolean; reason?: string }, boolean, boolean, string | undefined, number]>([
    ["a missing printer configuration reports nothing", { printed: false, reason: "config_missing" }, false, true, undefined, 0],
    ["another print problem is reported", { printed: false, reason: "printer_not_found" }, false, true, "PrinterNotFound", 0],
    ["restock returns the stock of each line but the custom one", { printed: true }, true, true, undefined, 1],
    ["a failed stock return is reported", { printed: true }, true, false, "RefundStockFailed", 1],
  ])("%s", async (_n, answer, restock, stockOk, text, returns) => {
    printed.answer = answer;
    const createProductReturn = vi.fn(async () => (stockOk ? { success: true } : { success: false }));
    expect(await onRefunded(ctx({ createProductReturn }), note, restock)).toBe(text);
    expect(createProductReturn).toHaveBeenCalledTimes(returns);
    if (returns)
      expect(createProductReturn.mock.calls[0]).toEqual([
        { productID: "prod-1", returnType: "CUSTOMER_RETURN", reason: "OTHER", quantity: 1, stockAction: "RESTOCK", creditNote: "03-000009", note: "Wrong item", createdByName: "Arta" },
      ]);
    expect(printed.receipts[0]).toMatchObject({ total: 8, amountPaid: 8, amountGiven: 0, fiscal: { creditNoteFor: "03-000004", ticketNo: "03-000009" } });
  });
});

describe("SaleReceiptView", () => {
  it("shows a rounding of −2 and the amount to pay 0.02 below the total", () => {
    const fiscal = JSON.stringify({ ticketNo: "03-000001", vat: [{ rateBp: 1800, base: 847, vat: 153 }], ht: 847, tva: 153, credit: 0, change: 0, payments: [{ method: "CASH", amount: 998 }], rounding: -2 });
    render(<SaleReceiptView rows={[row({ total: 10, quantity: 2, itemPrice: 5, fiscal })]} open onClose={() => undefined} />);
    expect(screen.getByText("−0.02")).toBeInTheDocument();
    const toPay = screen.getAllByText("9.98").map((e) => e.closest("div"));
    expect(toPay.some((d) => d?.classList.contains("font-bold"))).toBe(true);
    expect(screen.getByText("10.00")).toBeInTheDocument();
  });
});

describe("the day's bills", () => {
  it("back from a bill, the list stands where it was scrolled; opened again, at the top", async () => {
    const user = userEvent.setup();
    bills.rows = Array.from({ length: 12 }, (_, i) => [row({ salesheetID: `S${i}`, saleID: `s${i}`, productName: `Bread ${i}`, sellerName: `Seller ${i}` })]);
    const list = async () => (await screen.findByRole("button", { name: /Seller 0/ })).closest("ul")!;
    const { rerender } = render(<ShiftBillsDialog open onClose={() => undefined} title="Shift Report" emptyText="No sales" />);
    const scrolled = await list();
    scrolled.scrollTop = 480;
    fireEvent.scroll(scrolled);
    await user.click(screen.getByRole("button", { name: /Seller 9/ }));
    await screen.findByText("Bread 9");
    // The list gone (it fades out), so the one Close is the bill's.
    await waitFor(() => expect(screen.getAllByRole("dialog")).toHaveLength(1), { timeout: 5000 });
    await user.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByText("Bread 9")).toBeNull());
    expect((await list()).scrollTop).toBe(480);
    rerender(<ShiftBillsDialog open={false} onClose={() => undefined} title="Shift Report" emptyText="No sales" />);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    rerender(<ShiftBillsDialog open onClose={() => undefined} title="Shift Report" emptyText="No sales" />);
    expect((await list()).scrollTop).toBe(0);
  });

  it.each<[string, { rateBp: number; base: number; vat: number }[], number, string[]]>([
    ["one rate", [{ rateBp: 1800, base: 847, vat: 153 }], 153, ["VAT 18 % (8.47) 1.53"]],
    ["two rates", [{ rateBp: 1800, base: 847, vat: 153 }, { rateBp: 800, base: 463, vat: 37 }], 190, ["VAT 18 % (8.47) 1.53", "VAT 8 % (4.63) 0.37"]],
    ["no rate rows", [], 153, ["VAT 1.53"]],
  ])("a bill lists each VAT once (%s)", (_what, vat, tva, shown) => {
    const fiscal = JSON.stringify({ ticketNo: "03-000001", vat, ht: 1310, tva, credit: 0, change: 0, payments: [], rounding: 0 });
    render(<SaleReceiptView rows={[row({ total: 15, fiscal })]} open onClose={() => undefined} />);
    const rows = [...screen.getByTestId("bill-summary").children].map((r) => [...r.children].map((c) => c.textContent).join(" "));
    expect(rows.filter((r) => r.startsWith("VAT"))).toEqual(shown);
  });

  it.each<[string, Partial<DayReportRow>, string]>([
    ["a line discount in percent", { quantity: 3, itemPrice: 0.8, discount: 10, discountPrice: 0.24, total: 2.16 }, "3 x 0.80, -10 %, 2.16"],
    ["an order discount's share", { quantity: 2, itemPrice: 1.5, discount: 0, discountPrice: 0.3, total: 2.7 }, "2 x 1.50, -0.30, 2.70"],
    ["no discount", { quantity: 2, itemPrice: 1.5, total: 3 }, "2 x 1.50 = 3.00"],
  ])("a bill's line shows %s", (_what, over, shown) => {
    render(<SaleReceiptView rows={[row(over)]} open onClose={() => undefined} />);
    expect(screen.getByText(shown)).toBeInTheDocument();
  });

  it.each<[string, DayReportRow[], { amount: string; payment: string }]>([
    [
      "journaled: the methods paid",
      [row({ total: 2, fiscal: JSON.stringify({ ticketNo: "1", vat: [], ht: 0, tva: 0, credit: 0, change: 0, payments: [{ method: "CASH", amount: 100 }, { method: "CARD", amount: 150 }], rounding: 0 }) }), row({ total: 0.5 })],
      { amount: "2.50", payment: "Cash + Card" },
    ],
    ["cloud: the amount paid", [row({ total: 4.2, amountPaid: 4 })], { amount: "4.20", payment: "Paid 4.00" }],
  ])("the list shows each bill's amount and payment (%s)", (_what, rows, expected) => {
    expect(billSummary(rows, (k) => i18n.t(k))).toEqual(expected);
  });
});
