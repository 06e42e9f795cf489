// The counter on a registered till, for the counter's tests: a fake journal
// that quotes and commits (its quotes can be held, its commits gated), a fake
// cloud and session, an open shift, and scans as the shell hands them over.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Provider } from "react-redux";
import { afterEach, beforeEach, expect, vi } from "vitest";
import "../platform/i18n";
import { i18n } from "../platform/i18n";
import { makeStore, type CatalogueItem } from "../platform/store";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { resetLocalDatabaseForTests, withDatabase } from "../platform/db/database";
import type { Employee } from "../staff/db";
import type { DraftLine, SaleDraft } from "../fiscal/types";
import { installFakeSession } from "../identity/testing";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { sendScan } from "../platform/native";
import { listShifts, type ShiftRecord } from "../shift";
import { dismissUnprinted, unprintedReceipts } from "../checkout/afterSale";
import { resetSoldUnitsForTests } from "../catalogue/soldUnits";
import { SalesCounterScreen } from "./SalesCounterScreen";


/** The fakes and the journal's record of the present test. */
export const rig = {
  fake: null as unknown as FakeNative,
  cloud: null as unknown as FakeCloud,
  commits: [] as SaleDraft[],
  /** How many coming quotes wait until released. */
  holdQuotes: 0,
  releaseQuotes: [] as (() => void)[],
  /** While set, a commit waits for it. */
  commitGate: null as Promise<void> | null,
};

const lineTtc = (l: DraftLine) => {
  const gross = Math.round((l.unitPrice * l.quantityMilli) / 1000);
  const off = l.discount.type === "percent" ? Math.round((gross * l.discount.bp) / 10000) : 0;
  return { gross, discount: off, ttc: gross - off, ht: gross - off, vatBp: l.vatBp };
};

export function quoteOf(draft: SaleDraft) {
  const lines = draft.lines.map(lineTtc);
  const sub = lines.reduce((s, l) => s + l.ttc, 0);
  const d = draft.orderDiscount;
  const discount = d.type === "amount" ? d.cents : d.type === "percent" ? Math.round((sub * d.bp) / 10000) : 0;
  const ttc = sub - discount;
  return { lines, vat: [{ vatBp: 0, baseHt: ttc, vat: 0, ttc }], ttc, ht: ttc, tva: 0, discount };
}

export const PRODUCTS: CatalogueItem[] = [
  { id: "p1", productID: "p1", name: "Bread", displayName: "Bread", barcode: "4006", price: 12.32, vatRateBp: 0, inStock: 1 },
  { id: "p2", productID: "p2", name: "Milk", displayName: "Milk", barcode: "5001", price: 2, vatRateBp: 0, inStock: 1 },
  { id: "p3", productID: "p3", name: "Village bread", displayName: "Village bread", barcode: "3830001000028", price: 0.8, vatRateBp: 0, inStock: 1 },
  { id: "p4", productID: "p4", name: "Espresso", displayName: "Espresso", barcode: "8000500", price: 1.5, vatRateBp: 0, inStock: 1 },
];
export const EMPLOYEE = { employeeID: "e-1", firstname: "Ana", lastname: "Berisha", adminID: "biz-1", managerID: "m-1", branchID: "no-branch", securityCode: 12345 } as Employee;

/** Installs the fakes before each test of the calling file, and removes them after. */
export function setUpCounterRig() {
  beforeEach(async () => {
    resetLocalDatabaseForTests();
    resetSoldUnitsForTests();
    rig.commits = [];
    rig.holdQuotes = 0;
    rig.releaseQuotes = [];
    rig.commitGate = null;
    rig.fake = installFakeNative({
      ensure_db_file: () => "/data/marlune_sales.db",
      get_db_key: () => "01".repeat(32),
      fiscal_status: () => ({ registered: true, tillId: "t", tillNumber: 1, lastSeq: 0, ackedSeq: 0, pending: 0 }),
      fiscal_atk_status: () => ({ onboarded: false, pending: 0, rejected: 0, sefId: null, lastError: null }),
      fiscal_outbox_next: () => ({ entries: [], checkpoint: null }),
      fiscal_list_receipts: () => [],
      fiscal_quote: async (args) => {
        if (rig.holdQuotes > 0) {
          rig.holdQuotes -= 1;
          await new Promise<void>((resolve) => rig.releaseQuotes.push(resolve));
        }
        return quoteOf(args.draft as SaleDraft);
      },
      fiscal_commit_sale: async (args) => {
        const draft = args.draft as SaleDraft;
        rig.commits.push(draft);
        if (rig.commitGate) await rig.commitGate;
        const cash = draft.payments.filter((p) => p.method === "CASH").reduce((sum, p) => sum + p.amount, 0);
        const change = draft.cashGiven ? draft.cashGiven - cash : 0;
        return { seq: rig.commits.length, ticketNo: `1-${rig.commits.length}`, tillNumber: 1, ts: new Date().toISOString(), businessDate: "d", quote: quoteOf(draft), payments: draft.payments, change, rounding: draft.rounding ?? 0, hash: "h", duplicate: false, atk: null };
      },
    });
    rig.cloud = installFakeCloud({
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
    rig.cloud.uninstall();
    rig.fake.uninstall();
  });
}

export async function renderCounter(catalogue: CatalogueItem[] = PRODUCTS) {
  const [shift] = await listShifts();
  const store = makeStore();
  const actions = { onLogout: vi.fn(), onLogoutAfterShiftClosed: vi.fn(), onShiftOpened: vi.fn() };
  const screenWith = (items: CatalogueItem[]) => (
    <Provider store={store}>
      <SalesCounterScreen catalogue={items} business={null} employee={EMPLOYEE} shift={shift as ShiftRecord} displayName="Shop" {...actions} />
    </Provider>
  );
  const view = render(screenWith(catalogue));
  // Registered and quoted: the fiscal status and the tax profile have been read.
  await waitFor(() => expect(rig.fake.calls.some((c) => c.cmd === "fiscal_status")).toBe(true));
  /** The catalogue as the cloud's push leaves it. */
  const pushed = (items: CatalogueItem[]) => view.rerender(screenWith(items));
  return { ...actions, pushed };
}

// The counter opened before the catalogue is in; the answer puts it in.
export async function renderWhileCatalogueLoads(catalogue: CatalogueItem[] = PRODUCTS) {
  const [shift] = await listShifts();
  const props = { business: null, employee: EMPLOYEE, shift: shift as ShiftRecord, displayName: "Shop", onLogout: vi.fn(), onLogoutAfterShiftClosed: vi.fn(), onShiftOpened: vi.fn() };
  const store = makeStore();
  const screenWith = (loading: boolean) => (
    <Provider store={store}>
      <SalesCounterScreen catalogue={loading ? [] : catalogue} catalogueLoading={loading} {...props} />
    </Provider>
  );
  const view = render(screenWith(true));
  return () => view.rerender(screenWith(false));
}

export const cartLines = () => document.querySelectorAll('[data-testid="cart"] tr[data-line]');
// A code as the shell hands over a scanner's burst; whether the counter took it.
export const scan = (code: string): boolean => {
  let taken = false;
  act(() => void (taken = sendScan(code)));
  return taken;
};
export const BREAD = "3830001000028";
export const searchBox = () => screen.getByLabelText(i18n.t("TypreBarcodeName"));

export const addByScan = async (code: string, lines: number) => {
  scan(code);
  await waitFor(() => expect(cartLines()).toHaveLength(lines));
};

// Paid below the total, not added to the debts: the approval form, filled.
// Paid follows the quote: typed once the cart's quotes are in.
export async function toApproval(quotes: number) {
  await waitFor(() => expect(rig.fake.calls.filter((c) => c.cmd === "fiscal_quote")).toHaveLength(quotes));
  fireEvent.change(document.querySelector('[data-field="paid"]')!, { target: { value: "1" } });
  fireEvent.click(screen.getByRole("button", { name: "Register" }));
  fireEvent.click(await screen.findByRole("button", { name: "Don't add" }));
  const form = within(await screen.findByRole("dialog", { name: "Confirm password" }));
  const email = form.queryByPlaceholderText("Manager or admin email");
  if (email) fireEvent.change(email, { target: { value: "boss@example.com" } });
  fireEvent.change(form.getByLabelText("Password", { selector: "input" }), { target: { value: "pw" } });
  return form.getByRole("button", { name: "Confirm" });
}
