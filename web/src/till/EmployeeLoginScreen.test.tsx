import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Provider } from "react-redux";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../platform/i18n";
import { makeStore } from "../platform/store";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { resetLocalDatabaseForTests, withDatabase } from "../platform/db/database";
import { installFakeSession, type FakeSession } from "../identity/testing";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { EmployeeLoginScreen } from "./EmployeeLoginScreen";
import { reloadFromCloud } from "./tillData";
import { readEmployees, saveEmployees } from "../staff/db";
import { loadProductsWithItems, saveProductsWithItems } from "../catalogue/db";

// The local catalogue's read waits while a test holds it.
let catalogueRead: Promise<void> | null = null;
vi.mock("../catalogue/db", async (actual) => {
  const db = await actual<typeof import("../catalogue/db")>();
  return {
    ...db,
    loadProductsWithItems: async () => {
      await catalogueRead;
      return db.loadProductsWithItems();
    },
  };
});

// Reads of the offline queue answer while `left` lasts, then fail.
const queueReads = vi.hoisted(() => ({ left: Infinity }));
vi.mock("../checkout/pendingSales", async (actual) => {
  const queue = await actual<typeof import("../checkout/pendingSales")>();
  return {
    ...queue,
    listPendingSales: async () => {
      if (queueReads.left <= 0) throw new Error("database is locked");
      queueReads.left -= 1;
      return queue.listPendingSales();
    },
  };
});

vi.mock("../counter/SalesCounterScreen", () => ({
  SalesCounterScreen: ({ employee, onLogout, catalogue, catalogueLoading }: { employee: { employeeID: string }; onLogout: () => void; catalogue: unknown[]; catalogueLoading?: boolean }) => (
    <div data-screen="counter" data-catalogue={catalogueLoading ? "loading" : catalogue.length}>
      {employee.employeeID}
      <button type="button" onClick={onLogout}>
        counter logout
      </button>
    </div>
  ),
}));

let fake: FakeNative;
let cloud: FakeCloud;
let session: FakeSession;

const BRANCHES = [
  { branchID: "b-1", name: "One" },
  { branchID: "b-2", name: "Two" },
];
const employee = (id: string, branchID: string, securityCode: number) => ({
  employeeID: id,
  managerID: "m",
  adminID: "biz",
  branchID,
  firstname: id,
  lastname: "",
  securityCode,
});
const record = (productID: string, branchID: string) => ({ product: { productID, name: productID, branchID, price: 1 }, productItems: [] });
const body = (field: string, value: unknown) => ({ [field]: { body: JSON.stringify(value) } });

let catalogueAnswers: ((value: unknown) => void)[];

beforeEach(() => {
  resetLocalDatabaseForTests();
  catalogueAnswers = [];
  catalogueRead = null;
  queueReads.left = Infinity;
  fake = installFakeNative({ ensure_db_file: () => "/data/marlune_sales.db", get_db_key: () => "01".repeat(32) });
  cloud = installFakeCloud({
    GetBranches: () => body("getBranches", { branches: BRANCHES.map((branch) => ({ branch })) }),
    GetBusinessDetails: () => ({ getBusinessDetails: null }),
    FiscalQuery: () => body("fiscalQuery", { success: false, error: "Nope" }),
    CheckUserPassword: () => body("checkUserPassword", { loggedIn: false }),
    // Each load waits until the test answers it.
    GetProductsWithItemsAndEmployees: () => new Promise((resolve) => catalogueAnswers.push(resolve)),
  });
  session = installFakeSession({ userId: "u-1", attributes: { sub: "u-1", email: "owner@example.com" }, accessGroups: ["Admins"] });
  vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 204 })));
  localStorage.setItem("marlune.selectedBranch", JSON.stringify(BRANCHES[0]));
});

afterEach(() => {
  vi.unstubAllGlobals();
  cloud.uninstall();
  fake.uninstall();
});

const answerCatalogue = (i: number, employees: unknown[], products: unknown[]) =>
  catalogueAnswers[i](body("getProductsWithItemsAndEmployees", { employees, products }));

function renderLogin() {
  const store = makeStore();
  render(
    <Provider store={store}>
      <EmployeeLoginScreen displayName="Shop" />
    </Provider>,
  );
  return store;
}

// The first load starts the page database, which takes seconds on a busy machine.
const catalogueAsked = () => waitFor(() => expect(catalogueAnswers).toHaveLength(1), { timeout: 15000 });

describe("EmployeeLoginScreen", () => {
  it("shows its loading beside the pad, never over it, then says what to type", async () => {
    renderLogin();
    await catalogueAsked();
    expect(screen.getByText("Loading data...")).toBeInTheDocument();
    expect(document.querySelector('[data-screen="till-login"] .absolute.inset-0')).toBeNull();
    answerCatalogue(0, [employee("ana", "b-1", 12345)], [record("p", "b-1")]);
    expect(await screen.findByText("Enter your 5-digit PIN")).toBeInTheDocument();
    expect(screen.queryByText("Loading data...")).toBeNull();
  });

  it("the PIN pad takes a cashier while the stored catalogue is still read; the counter is told until it is in", async () => {
    await saveEmployees([employee("ana", "b-1", 12345)] as never);
    await saveProductsWithItems([record("p", "b-1"), record("q", "b-2")] as never);
    let release = () => {};
    catalogueRead = new Promise((resolve) => (release = resolve));
    const user = userEvent.setup();
    renderLogin();
    await waitFor(() => expect(screen.getByText("Enter your 5-digit PIN")).toBeInTheDocument(), { timeout: 15000 });
    expect(screen.queryByText("Loading data...")).toBeNull();
    for (const d of "12345") await user.click(document.querySelector<HTMLButtonElement>(`[data-pad="${d}"]`)!);
    const counter = await screen.findByText("ana");
    expect(counter).toHaveAttribute("data-catalogue", "loading");
    release();
    await waitFor(() => expect(counter).toHaveAttribute("data-catalogue", "1"));
    expect(catalogueAnswers).toHaveLength(0);
  });

  it("logs in by PIN: codes compare as decimal numbers", async () => {
    const user = userEvent.setup();
    renderLogin();
    await catalogueAsked();
    answerCatalogue(0, [employee("ana", "b-1", 1234), employee("other", "b-2", 54321)], [record("p", "b-1")]);
    await waitFor(() => expect(document.querySelector('[aria-busy="true"]')).toBeNull());
    const pad = async (digits: string) => {
      for (const d of digits) await user.click(document.querySelector<HTMLButtonElement>(`[data-pad="${d}"]`)!);
    };
    await pad("01234");
    expect(await screen.findByText("Incorrect password. Please try again.")).toBeInTheDocument();
    // Enter closes the message: the focus is on its Close, and the pad does not check the PIN again.
    await waitFor(() => expect(screen.getByRole("button", { name: "Close" })).toHaveFocus());
    await user.keyboard("{Enter}");
    await waitFor(() => expect(screen.queryByText("Incorrect password. Please try again.")).toBeNull());
    expect(screen.getByTestId("pin-digits")).toHaveTextContent("*****");
    // The same Enter held down repeats: it does not check the PIN again (a
    // wrong PIN's answer would show at once).
    expect(fireEvent.keyDown(document.body, { key: "Enter", code: "Enter", repeat: true })).toBe(false);
    expect(screen.queryByText("Incorrect password. Please try again.")).toBeNull();
    await pad("<<<<<");
    // A held digit's repeats type nothing either.
    fireEvent.keyDown(document.body, { key: "5", code: "Digit5", repeat: true });
    expect(screen.getByTestId("pin-digits")).toHaveTextContent("_____");
    // Another branch's cashier is not on this till's staff list.
    await pad("54321");
    expect(await screen.findByText("Incorrect password. Please try again.")).toBeInTheDocument();
    expect(screen.queryByText("other")).toBeNull();
  });

  // Keys as the window hands them on, each with the time it was made.
  const keyAt = (target: Element, timeStamp: number, init: KeyboardEventInit, type = "keydown") => {
    const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
    Object.defineProperty(event, "timeStamp", { value: timeStamp });
    let handedOn = true;
    act(() => {
      handedOn = target.dispatchEvent(event);
    });
    return handedOn;
  };
  const ENTER = { key: "Enter", code: "Enter" };
  const ERROR = "Incorrect password. Please try again.";

  async function padReady(employees = [employee("ana", "b-1", 12345)]) {
    const user = userEvent.setup();
    renderLogin();
    await catalogueAsked();
    answerCatalogue(0, employees, [record("p", "b-1")]);
    await waitFor(() => expect(document.querySelector('[aria-busy="true"]')).toBeNull());
    return user;
  }

  // The fifth digit typed opens the error before the cashier's Enter comes.
  // [case, ms from the fifth digit to the first Enter, where the keys go]
  it.each([
    ["right behind it, on the page", 150, () => document.body],
    ["right behind it, on the pad's Enter", 150, () => screen.getByRole("button", { name: "Enter" })],
    ["at the last moment that is still the PIN's", 1000, () => document.body],
    ["later", 1001, () => document.body],
    ["later, on the pad's Enter", 1500, () => screen.getByRole("button", { name: "Enter" })],
  ])("a wrong PIN typed and Enter %s: the PIN's own Enter and its repeats leave the error, a later Enter closes it, the next checks again", async (_name, gap, focused) => {
    const user = await padReady();
    for (const d of "1111") await user.click(document.querySelector<HTMLButtonElement>(`[data-pad="${d}"]`)!);
    const target = focused();
    target.focus();
    keyAt(target, 5000, { key: "1", code: "Digit1" });
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveTextContent(ERROR);
    expect(dialog.contains(document.activeElement)).toBe(false);
    // Its default is stopped either way: the browser would press what has the focus.
    expect(keyAt(target, 5000 + gap, ENTER)).toBe(false);
    if (gap <= 1000) {
      expect(keyAt(target, 5600 + gap, { ...ENTER, repeat: true })).toBe(false);
      keyAt(target, 5700 + gap, ENTER, "keyup");
      expect(screen.getByRole("dialog")).toHaveTextContent(ERROR);
      expect(keyAt(target, 5800 + gap, ENTER)).toBe(false);
    }
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByTestId("pin-digits")).toHaveTextContent("*****");
    // The next Enter checks the PIN again; its default is stopped, or the
    // browser would press the Close the error has focused meanwhile.
    expect(keyAt(document.body, 9000, ENTER)).toBe(false);
    expect(await screen.findByText(ERROR)).toBeInTheDocument();
  });

  it("the right PIN typed and Enter right behind it: neither that Enter nor its repeats reach what the login opened; the cashier's next Enter does", async () => {
    await padReady();
    const reached: boolean[] = [];
    const counterKeys = (event: KeyboardEvent) => event.key === "Enter" && reached.push(event.repeat);
    window.addEventListener("keydown", counterKeys);
    try {
      for (const [i, d] of [..."12345"].entries()) keyAt(document.body, 1000 + i * 150, { key: d, code: `Digit${d}` });
      await screen.findByText("ana");
      expect(keyAt(document.body, 1750, ENTER)).toBe(false);
      expect(keyAt(document.body, 2300, { ...ENTER, repeat: true })).toBe(false);
      keyAt(document.body, 2400, ENTER, "keyup");
      expect(reached).toEqual([]);
      keyAt(document.body, 2500, ENTER);
      expect(reached).toEqual([false]);
    } finally {
      window.removeEventListener("keydown", counterKeys);
    }
  });

  // The counter's Logout (and a shift dialog closed without a shift) is the
  // employee's: back to the PIN pad. Only this screen's own Logout signs out.
  it("the counter's logout goes back to an empty PIN pad with the digits hidden; the account stays signed in", async () => {
    const user = userEvent.setup();
    renderLogin();
    await catalogueAsked();
    answerCatalogue(0, [employee("ana", "b-1", 12345)], [record("p", "b-1")]);
    await waitFor(() => expect(document.querySelector('[aria-busy="true"]')).toBeNull());
    await user.click(screen.getByRole("button", { name: "Show password" }));
    for (const d of "12345") await user.click(document.querySelector<HTMLButtonElement>(`[data-pad="${d}"]`)!);
    await user.click(await screen.findByRole("button", { name: "counter logout" }));
    await waitFor(() => expect(document.querySelector('[data-pad="1"]')).not.toBeNull());
    expect(document.querySelector('[data-screen="counter"]')).toBeNull();
    expect(screen.getByTestId("pin-digits")).toHaveTextContent("_____");
    // The next cashier's digits are hidden again.
    expect(screen.getByRole("button", { name: "Show password" })).toBeInTheDocument();
    await user.click(document.querySelector<HTMLButtonElement>('[data-pad="7"]')!);
    expect(screen.getByTestId("pin-digits")).toHaveTextContent("*____");
    expect(session.signedOut).toBe(false);
    expect(localStorage.getItem("marlune.selectedBranch")).not.toBeNull();
  });

  // [case, a queued sale's stored lines (none: an empty queue), reads of the queue that answer after the press, signs out]
  it.each([
    ["an empty queue signs out and wipes", null, Infinity, true],
    ["an unreadable queue keeps everything and says so", "not json", Infinity, false],
    ["a queue read empty at first but unreadable just before signing out keeps everything and says so", null, 1, false],
  ])("the till's own logout: %s", async (_name, queuedSales, readable, signsOut) => {
    if (queuedSales !== null) {
      await withDatabase((db) =>
        db.execute("INSERT INTO pending_sales (date, sales, amountPaid, amountGiven, storeDebt, clientName) VALUES ('2026-12-16', ?, 1, 1, 0, '')", [queuedSales]),
      );
    }
    const user = userEvent.setup();
    renderLogin();
    await catalogueAsked();
    answerCatalogue(0, [employee("ana", "b-1", 12345)], [record("p", "b-1")]);
    await waitFor(() => expect(document.querySelector('[aria-busy="true"]')).toBeNull());
    queueReads.left = readable;
    await user.click(screen.getByRole("button", { name: "Logout" }));
    if (signsOut) {
      await waitFor(() => expect(localStorage.getItem("marlune.selectedBranch")).toBeNull());
      expect(session.signedOut).toBe(true);
      return;
    }
    expect(await screen.findByText("The sales saved offline could not be read, so nothing was deleted. Try again.")).toBeInTheDocument();
    expect(session.signedOut).toBe(false);
    expect(localStorage.getItem("marlune.selectedBranch")).not.toBeNull();
    const rows = await withDatabase((db) => db.select<{ n: number }>("SELECT COUNT(*) AS n FROM pending_sales"));
    expect(rows[0].n).toBe(queuedSales === null ? 0 : 1);
  });

  it.each([
    ["overtaken by a newer load", false, { employees: [employee("new", "b-1", 11111)], products: [record("p-new", "b-1")] }],
    ["answered with an error", true, { error: "Down" }],
  ])("a cloud reload %s changes neither the store nor the caches", async (_name, current, answer) => {
    await saveEmployees([employee("kept", "b-1", 12345)] as never);
    await saveProductsWithItems([record("p-kept", "b-1")] as never);
    cloud.on({ GetProductsWithItemsAndEmployees: () => body("getProductsWithItemsAndEmployees", answer) });
    const store = makeStore();
    const result = await reloadFromCloud(store.dispatch, () => current);
    expect(result).toBe(current ? "FailedToLoadData" : "dropped");
    expect(store.getState().employeesList.employees).toEqual([]);
    expect((await readEmployees()).map((e) => e.employeeID)).toEqual(["kept"]);
    expect((await loadProductsWithItems()).map((r) => r.product.productID)).toEqual(["p-kept"]);
  });

  it.each([
    ["a queued sale", true, "Sales made offline are still waiting to be sent. Reconnect so they go out, then change the branch."],
    ["a wrong password", false, "Incorrect password. Please try again."],
  ])("refuses a branch change with %s", async (_name, queued, text) => {
    const user = userEvent.setup();
    if (queued) {
      await withDatabase((db) =>
        db.execute("INSERT INTO pending_sales (date, sales, amountPaid, amountGiven, storeDebt, clientName) VALUES ('2026-12-16', '[]', 1, 1, 0, '')"),
      );
    }
    renderLogin();
    await catalogueAsked();
    answerCatalogue(0, [employee("a", "b-1", 12345)], [record("p", "b-1")]);
    await user.click(await screen.findByRole("button", { name: /One/ }));
    const dialog = await screen.findByRole("dialog");
    await user.click(screen.getAllByRole("button", { name: /Two/ }).at(-1)!);
    const password = dialog.querySelector<HTMLInputElement>('input[type="password"]');
    if (password) await user.type(password, "wrong-password");
    const confirm = screen.queryAllByRole("button").find((b) => dialog.contains(b) && /Switch|Confirm|Change/i.test(b.textContent ?? ""));
    if (confirm) await user.click(confirm);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(JSON.parse(localStorage.getItem("marlune.selectedBranch")!).branchID).toBe("b-1");
  });
});
