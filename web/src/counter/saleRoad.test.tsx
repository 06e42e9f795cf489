// A sale's road from the counter: the journal's answer, the steps after it, the catch-up, the cloud's sale id.
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { i18n } from "../platform/i18n";
import { withDatabase } from "../platform/db/database";
import type { FakeCommand } from "../platform/native/testing";
import type { SaleDraft } from "../fiscal/types";
import { listShifts } from "../shift";
import { addToDayReport } from "../checkout/dayReport";
import { holdCart } from "../checkout/heldCarts";
import { catchUpJournal } from "../checkout/journalCatchUp";
import { defaultPrinterConfig, resetPrinterConfig, savePrinterConfig } from "../printing";
import { cartLineOf } from "./useCart";
import { rig, quoteOf, renderCounter, cartLines, addByScan, setUpCounterRig, PRODUCTS } from "./counterRig";

setUpCounterRig();

describe("a sale's road", () => {
  const DB = "sqlite:/data/marlune_sales.db";
  const usePrinter = (print: FakeCommand) => {
    savePrinterConfig({ ...defaultPrinterConfig, transport: "tcp", host: "127.0.0.1", port: 9100 });
    rig.fake.on({ fiscal_print: print });
  };
  const owedNotices = () => [...document.querySelectorAll('[data-notice="unprinted"]')].map((n) => n.textContent);
  const RECEIPT = {
    seq: 1, ticketNo: "1-1", ts: "2026-12-16T09:05:00Z", businessDate: "2026-12-16", total: 200, lines: 1, operator: "Ana", customer: null, duplicates: 1,
    items: [{ label: "Milk", quantityMilli: 1000, unitPrice: 200, discount: 0, ttc: 200, vatBp: 0 }],
    vat: [{ vatBp: 0, baseHt: 200, vat: 0 }], ht: 200, tva: 0, discount: 0, payments: [{ method: "CASH", amount: 200 }], cashGiven: null, change: 0, rounding: 0, atk: null,
  };

  afterEach(() => resetPrinterConfig());

  // The journal's sales as the native side lists them, at `ts`; the books' own copy of a ticket.
  const journalSale = (seq: number, ts: string) => ({ ...RECEIPT, seq, ticketNo: `1-${seq}`, ts });
  const nowTs = () => `${new Date().toISOString().slice(0, 19)}Z`;
  const booked = (ticketNo: string) =>
    addToDayReport("e-1", [{ productID: "p2", total: 2, soldAt: new Date().toISOString() }], 2, 2, "Ana", {
      ticketNo, vat: [], ht: 200, tva: 0, credit: 0, change: 0, payments: [], rounding: 0,
    });
  const dayReport = (columns: string) => rig.fake.database(DB).exec(`SELECT ${columns} FROM daily_reports ORDER BY ticketNo, productID`)[0]?.values ?? [];
  const fetched = () => rig.fake.calls.filter((c) => c.cmd === "fiscal_get_receipt").map((c) => c.args.seq);
  const register = async (total: string) => {
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent(total));
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
  };

  it.each<[string, () => void, RegExp]>([
    [
      "an answer that cannot be read",
      () => {
        usePrinter(() => null);
        rig.fake.on({
          fiscal_commit_sale: (args) => {
            rig.commits.push(args.draft as SaleDraft);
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
    expect(rig.commits).toHaveLength(1);

    // The duplicate: one press, one journal entry, and the notice goes once printed.
    usePrinter(() => null);
    rig.fake.on({ fiscal_record_duplicate: () => ({ receipt: RECEIPT, duplicateNo: 1, docNo: 2 }) });
    const press = screen.getByRole("button", { name: "Print duplicate" });
    fireEvent.click(press);
    fireEvent.click(press);
    await waitFor(() => expect(owedNotices()).toEqual([]));
    expect(rig.fake.calls.filter((c) => c.cmd === "fiscal_record_duplicate")).toHaveLength(1);
  });

  it("a sale makes only the native calls it needs, and prints before the page's books", async () => {
    usePrinter(() => null);
    await renderCounter();
    await addByScan("5001", 1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("2.00"));
    // The shown quote is the cart's: the sale does not ask it again.
    await waitFor(() => expect(rig.fake.calls.filter((c) => c.cmd === "fiscal_quote")).toHaveLength(2));
    const from = rig.fake.messages.length;
    const sale = () => rig.fake.messages.slice(from).filter((m) => m.plugin !== "log").map((m) => (m.plugin ? `${m.plugin}:${m.cmd}` : m.cmd));
    const needed = ["fiscal_commit_sale", "fiscal_outbox_next", "fiscal_print", "sql:execute", "sql:execute", "sql:select"];
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    await waitFor(() => expect(sale().sort()).toEqual([...needed].sort()));
    const rows = rig.fake.database(DB).exec("SELECT ticketNo FROM daily_reports")[0].values;
    expect(rows).toEqual([["1-1"]]);
    expect(sale().indexOf("fiscal_print")).toBeLessThan(sale().indexOf("sql:execute"));
    await act(async () => undefined);
    expect(sale().sort()).toEqual([...needed].sort());
  });

  it("the counter takes in the journal's sales of the shift that its books lack, each owed its receipt", async () => {
    await withDatabase((db) => db.execute("UPDATE shift SET startTime = '00:00'"));
    const now = nowTs();
    const today = new Date();
    const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate(), -1).toISOString();
    await booked("1-1");
    rig.fake.on({
      fiscal_list_receipts: () => [journalSale(3, now), journalSale(2, now), journalSale(1, now), journalSale(0, yesterday)],
      fiscal_get_receipt: (args) => journalSale(Number(args.seq), now),
    });
    await renderCounter();
    await waitFor(() => expect(owedNotices()).toHaveLength(2));
    expect(owedNotices().map((n) => n?.match(/ticket (\S+) was not printed/)?.[1])).toEqual(["1-2", "1-3"]);
    expect(fetched()).toEqual([2, 3]);
    expect(dayReport("ticketNo, productName, total")).toEqual([["1-1", null, 2], ["1-2", "Milk", 2], ["1-3", "Milk", 2]]);
    await waitFor(async () => expect((await listShifts())[0]).toMatchObject({ totalSales: 4, totalCash: 4 }));
  });

  it("the catch-up pages through the journal: a sale missing beyond its first page is booked", async () => {
    await withDatabase((db) => db.execute("UPDATE shift SET startTime = '00:00'"));
    const now = nowTs();
    // Sales 31 to 2 fill the first page and are in the books; sale 1 is not.
    const journal = Array.from({ length: 31 }, (_, i) => journalSale(31 - i, now));
    for (const sale of journal.slice(0, 30)) await booked(sale.ticketNo);
    rig.fake.on({
      fiscal_list_receipts: (args) => journal.filter((r) => args.beforeSeq == null || r.seq < Number(args.beforeSeq)).slice(0, Number(args.limit)),
      fiscal_get_receipt: (args) => journalSale(Number(args.seq), now),
    });
    await renderCounter();
    await waitFor(() => expect(owedNotices()).toHaveLength(1));
    expect(owedNotices()[0]).toMatch(/ticket 1-1 was not printed/);
    expect(fetched()).toEqual([1]);
    expect(dayReport("ticketNo, productName").filter(([ticketNo]) => ticketNo === "1-1")).toEqual([["1-1", "Milk"]]);
  });

  it("the catch-up at an opening leaves a sale whose own steps still run to them: it is booked once", async () => {
    await withDatabase((db) => db.execute("UPDATE shift SET startTime = '00:00'"));
    let printed!: () => void;
    const printing = new Promise<void>((resolve) => (printed = resolve));
    usePrinter(async () => {
      await printing;
      return null;
    });
    rig.fake.on({
      fiscal_list_receipts: () => rig.commits.map((_, i) => journalSale(i + 1, nowTs())).reverse(),
      fiscal_get_receipt: (args) => journalSale(Number(args.seq), nowTs()),
    });
    await renderCounter();
    await addByScan("5001", 1);
    await register("2.00");
    await waitFor(() => expect(rig.fake.calls.some((c) => c.cmd === "fiscal_print")).toBe(true));
    // The cashier logs out and in again while the receipt prints: the counter opens afresh.
    cleanup();
    const listed = () => rig.fake.calls.filter((c) => c.cmd === "fiscal_list_receipts").length;
    const before = listed();
    await renderCounter();
    await waitFor(() => expect(listed()).toBeGreaterThan(before));
    // One catch-up at a time: this waits for the opening's own.
    await catchUpJournal("biz-1", (await listShifts())[0], async () => undefined);
    printed();
    await waitFor(() => expect(dayReport("ticketNo, productID")).toContainEqual(["1-1", "p2"]));
    expect(dayReport("ticketNo, productID")).toEqual([["1-1", "p2"]]);
    expect(fetched()).toEqual([]);
    await waitFor(async () => expect((await listShifts())[0]).toMatchObject({ totalSales: 2 }));
    expect(owedNotices()).toEqual([]);
  });

  it("with no printer set up a sale shows no notice of a receipt not printed", async () => {
    await renderCounter();
    await addByScan("5001", 1);
    await register("2.00");
    // The books are written after the print: once they are in, its outcome is known.
    await waitFor(() => expect(dayReport("ticketNo")).toEqual([["1-1"]]));
    expect(rig.fake.calls.some((c) => c.cmd === "fiscal_print")).toBe(false);
    expect(owedNotices()).toEqual([]);
  });

  it("after a sale the next cart has no customer", async () => {
    holdCart("", [cartLineOf(PRODUCTS[1])], { customer: { clientID: "c-1", ownerName: "Drita Krasniqi" } });
    await renderCounter();
    fireEvent.click(screen.getByRole("button", { name: /Held sales/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Resume" }));
    await waitFor(() => expect(screen.getByTestId("customer")).toHaveTextContent("Drita Krasniqi"));
    await register("2.00");
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    expect(screen.queryByTestId("customer")).toBeNull();
    await addByScan("5001", 1);
    await register("2.00");
    await waitFor(() => expect(rig.commits).toHaveLength(2));
    expect(rig.commits[0]).toMatchObject({ customerId: "c-1", customerName: "Drita Krasniqi" });
    expect(rig.commits[1]).not.toHaveProperty("customerId");
    expect(rig.commits[1]).not.toHaveProperty("customerName");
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
    rig.fake.on({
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
    await waitFor(() => expect(rig.commits).toHaveLength(1));
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    expect(rig.cloud.requests.filter((r) => r.operation === "RegisterSales")).toEqual([]);
  });

  it("the cloud's sale id belongs to one cart: kept for a retry, new for a changed or new cart", async () => {
    rig.fake.on({ fiscal_status: () => ({ registered: false, tillId: null, tillNumber: null, lastSeq: 0, ackedSeq: 0, pending: 0 }) });
    let refuse = true;
    rig.cloud.on({
      RegisterSales: () => ({
        registerSales: {
          body: JSON.stringify(refuse ? { success: false, error: "WentWrong" } : { success: true, receiptNo: "R1", vat: { ht: 200, tva: 0, rates: [], lines: [0] }, rounding: 0 }),
        },
      }),
    });
    const ids = () => rig.cloud.requests.filter((r) => r.operation === "RegisterSales").map((r) => String(r.variables?.clientSaleId));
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

