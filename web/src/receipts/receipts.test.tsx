import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import "../platform/i18n";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import type { ReceiptDetail, RefundableLine } from "../fiscal/types";
import { cents } from "../platform/money";
import { CouponQrCode } from "./CouponQrCode";
import { createProductReturn, getSoldItemsByProduct } from "./cloud";
import { matchProducts, ProductReturnDialog } from "./ProductReturnDialog";
import { ReceiptHistoryDialog } from "./ReceiptHistoryDialog";
import { RefundDialog } from "./RefundDialog";
import { refundRounding, refundTotal, typedMilli } from "./refundMath";

let fake: FakeNative;
let cloud: FakeCloud;
beforeEach(() => {
  fake = installFakeNative();
  cloud = installFakeCloud();
});
afterEach(() => {
  vi.useRealTimers();
  cloud.uninstall();
  fake.uninstall();
});

const line = (index: number, over: Partial<RefundableLine> = {}): RefundableLine => ({
  index, label: `Item ${index}`, productId: `p${index}`, quantityMilli: 3000, refundedMilli: 0, unitPrice: cents(334), ttc: cents(1000), vatBp: 1800, ...over,
});
const summary = (seq: number) => ({ seq, ticketNo: `01-${String(seq).padStart(6, "0")}`, ts: "2026-12-16T09:05:00Z", businessDate: "2026-12-16", total: cents(1000), lines: 1, operator: "Ana", customer: null, duplicates: 0 });
const detail = (seq: number, payments: ReceiptDetail["payments"] = [{ method: "CASH", amount: cents(1000) }]): ReceiptDetail => ({
  ...summary(seq), items: [{ label: "Coffee", quantityMilli: 1000, unitPrice: cents(1000), discount: cents(0), ttc: cents(1000), vatBp: 1800 }],
  vat: [{ vatBp: 1800, baseHt: cents(847), vat: cents(153) }], ht: cents(847), tva: cents(153), discount: cents(0), payments, cashGiven: null, change: cents(0), rounding: cents(0), atk: null,
});

describe("refund figures", () => {
  it.each([
    ["1,5", 1500],
    [" 2 ", 2000],
    ["abc", 0],
    ["-1", -1000],
  ])("typed %j is %d thousandths", (typed, milli) => expect(typedMilli(typed)).toBe(milli));

  it("totals prorate like the native refund and cap at what is left", () => {
    expect(refundTotal([line(0)], { 0: "1" })).toBe(333);
    expect(refundTotal([line(0, { refundedMilli: 1000 })], { 0: "1" })).toBe(334);
    expect(refundTotal([line(0, { refundedMilli: 2000 })], { 0: "5" })).toBe(333);
  });

  it.each([
    [1003, "CASH", true, 2],
    [1002, "CASH", true, -2],
    [2, "CASH", true, 0],
    [1003, "CARD", true, 0],
    [1003, "CASH", false, 0],
  ] as const)("rounding of %d by %s (on: %s) is %d", (total, method, on, r) => expect(refundRounding(cents(total), method, on)).toBe(r));

  it("the QR view box has a 4-module quiet zone", () => {
    const { container } = render(<CouponQrCode modules={Array.from({ length: 21 }, () => "1".repeat(21))} />);
    expect(container.querySelector("svg")).toHaveAttribute("viewBox", "0 0 29 29");
    expect(screen.getByRole("img", { name: "QR" })).toBeInTheDocument();
  });
});

describe("product return", () => {
  it("matches name or barcode, each product once, at most 12", () => {
    const products = [
      ...Array.from({ length: 20 }, (_, i) => ({ productID: `p${i}`, name: `Coffee ${i}`, barcode: "" })),
      { productID: "p0", name: "Coffee 0 again", barcode: "" },
      { productID: "x", name: "Tea", barcode: "COF-1" },
    ];
    const found = matchProducts(products, " cof ");
    expect(found).toHaveLength(12);
    expect(new Set(found.map((p) => p.productID)).size).toBe(12);
    expect(matchProducts([{ productID: "x", name: "Tea", barcode: "COF-1" }], "cof")).toHaveLength(1);
  });

  it.each([
    ["a refusal", () => ({ createNewProductReturn: { body: JSON.stringify({ error: "NotAllowed" }) } }), { success: false, error: "NotAllowed" }],
    ["a credit note", () => ({ createNewProductReturn: { body: JSON.stringify({ creditNote: { number: "CN-1", amount: 500 } }) } }), { success: true, creditNote: { number: "CN-1", amount: 500 } }],
    ["a network failure", () => Promise.reject(new TypeError("offline")), { success: false, error: "WentWrong" }],
  ])("createProductReturn maps %s", async (_n, answer, expected) => {
    cloud.on({ CreateNewProductReturn: answer as () => unknown });
    const record = { productID: "p", returnType: "CUSTOMER_RETURN", reason: "DAMAGED", quantity: 1, stockAction: "RESTOCK", note: "" } as const;
    expect(await createProductReturn(record)).toEqual(expected);
  });

  it("the sales query asks 50 and maps a failure to an empty list", async () => {
    cloud.on({ GetSalesByProductID: (v) => ({ getSalesByProductID: { body: JSON.stringify({ sales: [{ saleID: "s", quantity: 2 }], v }) } }) });
    expect(await getSoldItemsByProduct("p1")).toEqual({ sales: [{ saleID: "s", quantity: 2 }] });
    expect(cloud.requests[0].variables).toEqual({ productID: "p1", limit: "50" });
    cloud.on({ GetSalesByProductID: () => Promise.reject(new Error("x")) });
    expect(await getSoldItemsByProduct("p1")).toEqual({ sales: [], error: "WentWrong" });
  });

  it("refuses 1.5, records a whole quantity, and closes 4 s after a credit note", async () => {
    cloud.on({ GetSalesByProductID: () => ({ getSalesByProductID: { body: JSON.stringify({ sales: [{ saleID: "s1", soldAt: "2026-12-16T09:00:00Z", quantity: 3, total: 30 }] }) } }) });
    const onSubmit = vi.fn(async () => ({ success: true, creditNote: { number: "CN-7", amount: 1000 } }));
    const onClose = vi.fn();
    const user = userEvent.setup();
    render(<ProductReturnDialog open onClose={onClose} products={[{ productID: "p1", name: "Coffee", barcode: "123" }]} onSubmit={onSubmit} />);
    await user.type(screen.getByLabelText("Search product ..."), "cof");
    await user.click(screen.getByRole("button", { name: /Coffee/ }));
    await user.click(await screen.findByRole("button", { name: /Sold/ }));
    const qty = screen.getByLabelText("Quantity", { selector: "input" });
    expect(qty).toHaveValue(3);
    await user.clear(qty);
    await user.type(qty, "1.5");
    await user.click(screen.getByRole("button", { name: "Submit" }));
    expect(screen.getByText("Please select a product and a valid quantity")).toBeInTheDocument();
    await user.clear(qty);
    await user.type(qty, "2");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await act(async () => {
      screen.getByRole("button", { name: "Submit" }).click();
    });
    expect(onSubmit).toHaveBeenCalledWith(expect.objectContaining({ productID: "p1", saleID: "s1", quantity: 2, returnType: "CUSTOMER_RETURN", reason: "DAMAGED", stockAction: "RESTOCK" }));
    expect(screen.getByText(/Return recorded CREDIT NOTE CN-7 · 10.00/)).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(3999));
    expect(onClose).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalled();
  });
  it("lists and returns against the product picked last, whatever answer comes late", async () => {
    let answerCoffee!: () => void;
    const coffeeAsked = new Promise<void>((resolve) => (answerCoffee = resolve));
    const salesOf = (saleID: string, productName: string) => ({ getSalesByProductID: { body: JSON.stringify({ sales: [{ saleID, productName, soldAt: "2026-12-16T09:00:00Z", quantity: 1, total: 3 }] }) } });
    cloud.on({
      GetSalesByProductID: async (v) => {
        if (v.productID !== "p1") return salesOf("s-tea", "Tea sale");
        await coffeeAsked;
        return salesOf("s-coffee", "Coffee sale");
      },
    });
    const onSubmit = vi.fn(async () => ({ success: true }));
    const user = userEvent.setup();
    const products = [
      { productID: "p1", name: "Coffee", barcode: "1" },
      { productID: "p2", name: "Tea", barcode: "2" },
    ];
    render(<ProductReturnDialog open onClose={() => undefined} products={products} onSubmit={onSubmit} />);
    await user.type(screen.getByLabelText("Search product ..."), "coffee");
    await user.click(screen.getByRole("button", { name: /Coffee/ }));
    await user.click(screen.getByRole("button", { name: "Change" }));
    await user.clear(screen.getByLabelText("Search product ..."));
    await user.type(screen.getByLabelText("Search product ..."), "tea");
    await user.click(screen.getByRole("button", { name: /Tea/ }));
    await screen.findByRole("button", { name: /Tea sale/ });
    answerCoffee();
    await vi.waitFor(() => expect(cloud.requests).toHaveLength(2));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(screen.queryByRole("button", { name: /Coffee sale/ })).toBeNull();
    await user.click(screen.getByRole("button", { name: /Tea sale/ }));
    await user.click(screen.getByRole("button", { name: "Submit" }));
    expect(onSubmit).toHaveBeenCalledWith(expect.objectContaining({ productID: "p2", saleID: "s-tea" }));
  });
});

describe("receipt history", () => {
  it("pages by 30: a full page offers more, an empty next page ends it", async () => {
    const asked: unknown[] = [];
    fake.on({
      fiscal_list_receipts: (args) => {
        asked.push(args.beforeSeq);
        return args.beforeSeq === null ? Array.from({ length: 30 }, (_, i) => summary(60 - i)) : [];
      },
    });
    const user = userEvent.setup();
    render(<ReceiptHistoryDialog open onClose={() => undefined} adminId="biz" printDuplicate={async () => undefined} onRefund={() => undefined} />);
    await user.click(await screen.findByRole("button", { name: "Load more" }));
    await vi.waitFor(() => expect(asked).toEqual([null, 31]));
    expect(screen.queryByRole("button", { name: "Load more" })).toBeNull();
  });

  it("a duplicate raises the copy count and shows the print's error", async () => {
    fake.on({
      fiscal_list_receipts: () => [summary(5)],
      fiscal_get_receipt: () => detail(5),
      fiscal_record_duplicate: () => ({ receipt: detail(5), duplicateNo: 2, docNo: 9 }),
    });
    const user = userEvent.setup();
    render(<ReceiptHistoryDialog open onClose={() => undefined} adminId="biz" printDuplicate={async () => "Printer offline"} onRefund={() => undefined} />);
    await user.click(await screen.findByRole("button", { name: /Ticket 01-000005/ }));
    await screen.findByTestId("receipt-detail");
    await user.click(screen.getByRole("button", { name: "Print duplicate" }));
    expect(await screen.findByText("Printer offline")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Ticket 01-000005/ })).toHaveTextContent("2 copies");
  });
  it("says 1 copy or n copies and marks the sales that have a credit note", async () => {
    fake.on({
      fiscal_list_receipts: () => [{ ...summary(7), duplicates: 1 }, { ...summary(6), duplicates: 3 }, summary(5)],
      fiscal_refundable: (args) => [line(0, { refundedMilli: args.seq === 6 ? 1000 : 0 })],
    });
    render(<ReceiptHistoryDialog open onClose={() => undefined} adminId="biz" printDuplicate={async () => undefined} onRefund={() => undefined} />);
    const row = (seq: number) => screen.findByRole("button", { name: new RegExp(`Ticket 01-00000${seq}`) });
    expect(await row(7)).toHaveTextContent("1 copy");
    expect(await row(6)).toHaveTextContent("3 copies");
    await vi.waitFor(() => expect(screen.getAllByTestId("credit-note-mark")).toHaveLength(1));
    expect(await row(6)).toHaveTextContent("Credit note");
  });

  it.each([
    [
      "a double click whose first click printed at once",
      async (button: HTMLElement) => {
        fireEvent.click(button, { detail: 1 });
        await screen.findByText("Duplicate 1 printed");
        fireEvent.click(button, { detail: 2 });
      },
    ],
    [
      "two presses before the button is drawn disabled",
      async (button: HTMLElement) =>
        act(async () => {
          button.click();
          button.click();
        }),
    ],
  ])("%s makes one duplicate: one journal entry, one copy", async (_name, press) => {
    fake.on({
      fiscal_list_receipts: () => [summary(5)],
      fiscal_get_receipt: () => detail(5),
      fiscal_record_duplicate: () => ({ receipt: detail(5), duplicateNo: 1, docNo: 9 }),
    });
    const printDuplicate = vi.fn(async () => undefined);
    const user = userEvent.setup();
    render(<ReceiptHistoryDialog open onClose={() => undefined} adminId="biz" printDuplicate={printDuplicate} onRefund={() => undefined} />);
    await user.click(await screen.findByRole("button", { name: /Ticket 01-000005/ }));
    await screen.findByTestId("receipt-detail");
    await press(screen.getByRole("button", { name: "Print duplicate" }));
    expect(await screen.findByText("Duplicate 1 printed")).toBeInTheDocument();
    expect(fake.calls.filter((c) => c.cmd === "fiscal_record_duplicate")).toHaveLength(1);
    expect(printDuplicate).toHaveBeenCalledTimes(1);
  });
});

describe("refund dialog", () => {
  function setup(over: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    const refs: string[] = [];
    fake.on({
      fiscal_atk_status: () => ({ onboarded: true, sefId: null, pending: 0, rejected: 0, lastError: null }),
      fiscal_refundable: () => [line(0)],
      fiscal_commit_refund: (args) => {
        const draft = args.draft as { clientRef: string };
        refs.push(draft.clientRef);
        return { seq: 9, number: "01-000009", total: 333, lines: [], vat: [], payments: [], rounding: 0, duplicate: false, atk: null };
      },
      ...over,
    });
    return refs;
  }

  it("opens card-only sales on CARD, checks in order, then approval codes, then refunds", async () => {
    const refs = setup();
    let approval: unknown = { checkManagerPassword: { body: JSON.stringify({ success: false, message: "NoPermission" }) } };
    cloud.on({ CheckManagerPassword: () => approval });
    const onRefunded = vi.fn(async () => undefined);
    const user = userEvent.setup();
    render(
      <RefundDialog open onClose={() => undefined} adminId="biz" receipt={detail(5, [{ method: "CARD", amount: cents(1000) }])} askEmail sessionEmail="" cashRounding onRefunded={onRefunded} />,
    );
    await screen.findByText("Item 0");
    expect(screen.getByRole("radio", { name: "Card" })).toBeChecked();
    const confirm = () => user.click(screen.getByRole("button", { name: /^Refund \d/ }));
    const qty = screen.getByLabelText("Item 0");
    await user.type(qty, "4");
    await confirm();
    expect(screen.getByText("You can't refund more than is left on the ticket.")).toBeInTheDocument();
    await user.clear(qty);
    await user.type(qty, "1");
    await confirm();
    expect(screen.getByText("Give a reason for the refund.")).toBeInTheDocument();
    await user.type(screen.getByLabelText("Reason", { selector: "input" }), "broken");
    await confirm();
    expect(screen.getByText("A manager or admin has to approve the refund.")).toBeInTheDocument();
    await user.type(screen.getByLabelText("Manager or admin email", { selector: "input" }), "m@x.test");
    await user.type(screen.getByLabelText("Password", { selector: "input" }), "pw");
    await confirm();
    expect(await screen.findByText("This account can't approve credit sales. Use a manager or admin account.")).toBeInTheDocument();
    expect(refs).toEqual([]);

    approval = { checkManagerPassword: { body: JSON.stringify({ success: true }) } };
    fake.on({ fiscal_commit_refund: () => { refs.push("failed"); throw "VALIDATION: a refund needs a reason of 1–120 characters"; } });
    await confirm();
    expect(await screen.findByText(/Something went wrong. Please try again. \(VALIDATION: a refund/)).toBeInTheDocument();
    setup();
    await confirm();
    expect(await screen.findByText("Credit note 01-000009 created: 3.33 refunded.")).toBeInTheDocument();
    expect(onRefunded).toHaveBeenCalledWith(expect.objectContaining({ number: "01-000009" }), true);
    const draft = fake.calls.filter((c) => c.cmd === "fiscal_commit_refund").at(-1)!.args.draft as Record<string, unknown>;
    expect(draft).toMatchObject({ originalSeq: 5, lines: [{ index: 0, quantityMilli: 1000 }], method: "CARD", reason: "broken", approver: "m@x.test", expectedTotal: 333, rounding: 0, cancel: false });
  });

  it("labels each quantity box; a line with nothing left takes no quantity", async () => {
    setup({ fiscal_refundable: () => [line(0), line(1, { refundedMilli: 3000 })] });
    render(<RefundDialog open onClose={() => undefined} adminId="biz" receipt={detail(5)} askEmail={false} sessionEmail="boss@x.test" cashRounding={false} onRefunded={async () => undefined} />);
    await screen.findByText("Item 1");
    for (const label of ["Item 0", "Item 1"]) expect(screen.getByLabelText(label).closest("label")).toHaveTextContent("Quantity");
    expect(screen.getByLabelText("Item 0")).toBeEnabled();
    expect(screen.getByLabelText("Item 1")).toBeDisabled();
  });

  // 3 sold, 2 refunded already: 2 is within the sale but beyond what is left.
  it.each([
    ["2", "You can't refund more than is left on the ticket."],
    ["1", "Give a reason for the refund."],
  ])("on a partly refunded line, %s is checked against what is left", async (typed, text) => {
    const refs = setup({ fiscal_refundable: () => [line(0, { refundedMilli: 2000 })] });
    const user = userEvent.setup();
    render(<RefundDialog open onClose={() => undefined} adminId="biz" receipt={detail(5)} askEmail={false} sessionEmail="boss@x.test" cashRounding={false} onRefunded={async () => undefined} />);
    await user.type(await screen.findByLabelText("Item 0"), typed);
    await user.click(screen.getByRole("button", { name: /^Refund \d/ }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(refs).toEqual([]);
  });

  it("keeps the client reference after a failure and renews it after success", async () => {
    const refs = setup();
    let fail = true;
    fake.on({
      fiscal_commit_refund: (args) => {
        refs.push((args.draft as { clientRef: string }).clientRef);
        if (fail) throw "ATK_OFFLINE: no answer";
        return { seq: 9, number: "01-000009", total: 333, lines: [], vat: [], payments: [], rounding: 0, duplicate: false, atk: null };
      },
    });
    cloud.on({ CheckManagerPassword: () => ({ checkManagerPassword: { body: JSON.stringify({ success: true }) } }) });
    const user = userEvent.setup();
    render(<RefundDialog open onClose={() => undefined} adminId="biz" receipt={detail(5)} askEmail={false} sessionEmail="boss@x.test" cashRounding={false} onRefunded={async () => undefined} />);
    await screen.findByText("Item 0");
    const go = async () => {
      await user.type(screen.getByLabelText("Item 0"), "1");
      await user.type(screen.getByLabelText("Password", { selector: "input" }), "pw");
      await user.click(screen.getByRole("button", { name: /^Refund \d/ }));
    };
    await user.type(screen.getByLabelText("Reason", { selector: "input" }), "x");
    await go();
    await screen.findByText(/ATK_OFFLINE/);
    fail = false;
    await user.clear(screen.getByLabelText("Item 0"));
    await user.clear(screen.getByLabelText("Password", { selector: "input" }));
    await go();
    await screen.findByText(/Credit note/);
    await go();
    await vi.waitFor(() => expect(refs).toHaveLength(3));
    expect(refs[0]).toBe(refs[1]);
    expect(refs[2]).not.toBe(refs[1]);
  });

  it("offers the cancellation only on an onboarded till with nothing refunded; it sends every line in full", async () => {
    setup({ fiscal_refundable: () => [line(0), line(1, { quantityMilli: 2000 })] });
    cloud.on({ CheckManagerPassword: () => ({ checkManagerPassword: { body: JSON.stringify({ success: true }) } }) });
    const user = userEvent.setup();
    const { unmount } = render(<RefundDialog open onClose={() => undefined} adminId="biz" receipt={detail(5)} askEmail={false} sessionEmail="boss@x.test" cashRounding onRefunded={async () => undefined} />);
    await user.click(await screen.findByRole("checkbox", { name: "Cancel the whole receipt (issued by mistake)" }));
    expect(screen.getByLabelText("Item 0")).toBeDisabled();
    await user.type(screen.getByLabelText("Reason", { selector: "input" }), "mistake");
    await user.type(screen.getByLabelText("Password", { selector: "input" }), "pw");
    await user.click(screen.getByRole("button", { name: /^Refund \d/ }));
    await screen.findByText(/Credit note/);
    const draft = fake.calls.find((c) => c.cmd === "fiscal_commit_refund")!.args.draft as Record<string, unknown>;
    expect(draft).toMatchObject({ cancel: true, lines: [{ index: 0, quantityMilli: 3000 }, { index: 1, quantityMilli: 2000 }], expectedTotal: 2000, rounding: 0 });
    unmount();
    setup({ fiscal_refundable: () => [line(0, { refundedMilli: 1000 })] });
    render(<RefundDialog open onClose={() => undefined} adminId="biz" receipt={detail(6)} askEmail={false} sessionEmail="boss@x.test" cashRounding onRefunded={async () => undefined} />);
    await screen.findByText("Item 0");
    expect(within(document.body).queryByRole("checkbox", { name: /Cancel the whole receipt/ })).toBeNull();
  });
});
