import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import "../../platform/i18n";
import { installFakeCloud, type FakeCloud } from "../../platform/cloud/testing";
import type { CatalogueItem } from "../../catalogue/db";
import { ApprovalPasswordDialog, CreditSaleDialog, CustomItemDialog, CustomerPickerDialog, HeldCartsDialog, LogoutSaveSalesDialog, ProductSearch } from "./index";
import type { HeldCart } from "../../checkout/heldCarts";

let cloud: FakeCloud;
beforeEach(() => {
  cloud = installFakeCloud();
});
afterEach(() => cloud.uninstall());

describe("ApprovalPasswordDialog", () => {
  it("keeps Confirm disabled until e-mail and password are filled", async () => {
    const user = userEvent.setup();
    render(<ApprovalPasswordDialog open askEmail onClose={() => undefined} onConfirm={async () => ({ results: { success: true } })} />);
    // The manager types at once: the first field has the focus.
    await waitFor(() => expect(screen.getByLabelText("Manager or admin email", { selector: "input" })).toHaveFocus());
    const confirm = screen.getByRole("button", { name: "Confirm" });
    await user.type(screen.getByLabelText("Password", { selector: "input" }), "secret");
    expect(confirm).toBeDisabled();
    await user.type(screen.getByLabelText("Manager or admin email", { selector: "input" }), " m@x.test ");
    expect(confirm).toBeEnabled();
  });

  it.each([
    ["NoPermission", { results: { error: "NoPermission" } }, "This account can't approve credit sales. Use a manager or admin account."],
    ["InvalidCredentials", { results: { error: "InvalidCredentials" } }, "Wrong email or password."],
    ["the server's message", { results: { error: "X", message: "Shift is closed" } }, "Shift is closed"],
    ["only an outer error", { error: "boom" }, "Something went wrong. Please try again."],
  ])("shows %s and stays open with the password kept", async (_n, answer, text) => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    const onConfirm = vi.fn(async () => answer);
    render(<ApprovalPasswordDialog open askEmail onClose={onClose} onConfirm={onConfirm} />);
    await user.type(screen.getByLabelText("Manager or admin email", { selector: "input" }), " m@x.test ");
    await user.type(screen.getByLabelText("Password", { selector: "input" }), "secret");
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(onConfirm).toHaveBeenCalledWith("secret", "m@x.test");
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByLabelText("Password", { selector: "input" })).toHaveValue("secret");
  });

  it("closes and forgets the password on success", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(<ApprovalPasswordDialog open onClose={onClose} onConfirm={async () => ({ results: { success: true } })} />);
    await user.type(screen.getByLabelText("Password", { selector: "input" }), "secret");
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    await vi.waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(screen.getByLabelText("Password", { selector: "input" })).toHaveValue("");
  });
});

describe("CreditSaleDialog", () => {
  const labels = {
    confirm: "Yes, add",
    decline: "Don't add",
    cancel: "Cancel",
    namePlaceholder: "Type a name for the client",
    searchPlaceholder: "Search for the client",
    selectedClientInfo: "Add client to the list of debts",
    selectAClient: "Select a client",
  };

  it("refuses to add a debt without a name; declining asks approval without one", async () => {
    const user = userEvent.setup();
    const saveSales = vi.fn(async () => ({ results: { success: true } }));
    render(<CreditSaleDialog open title="Warning" message="short" onClose={() => undefined} saveSales={saveSales} labels={labels} />);
    await user.click(screen.getByRole("button", { name: "Yes, add" }));
    expect(screen.getByText("Provide a name for the client")).toBeInTheDocument();
    expect(screen.queryByText("Confirm password")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Don't add" }));
    await user.type(await screen.findByLabelText("Password", { selector: "input" }), "pw");
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    await vi.waitFor(() => expect(saveSales).toHaveBeenCalledWith("pw", false, "", undefined, undefined));
  });

  it("searches clients with the first letter upper-cased and passes the chosen one on", async () => {
    const user = userEvent.setup();
    cloud.on({
      GetClientsByName: (v) => ({
        getClientsByName: { body: JSON.stringify({ clients: v.clientName === "Ëna" ? [{ clientID: "c1", businessName: "Ëna Sh.p.k." }] : [] }) },
      }),
    });
    const saveSales = vi.fn(async () => ({ results: { success: true } }));
    render(<CreditSaleDialog open title="Warning" message="short" onClose={() => undefined} saveSales={saveSales} labels={labels} />);
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    await user.type(screen.getByLabelText("Search for the client", { selector: "input" }), "ëna");
    await user.click(screen.getByRole("button", { name: "Search for the client" }));
    await user.click(await screen.findByRole("button", { name: /Ëna Sh\.p\.k\./ }));
    expect(screen.getByText("Add client to the list of debts:")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Yes, add" }));
    await user.type(await screen.findByLabelText("Password", { selector: "input" }), "pw");
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    await vi.waitFor(() =>
      expect(saveSales).toHaveBeenCalledWith("pw", true, "", JSON.stringify({ clientID: "c1", businessName: "Ëna Sh.p.k." }), undefined),
    );
  });

  it("offers the customer already picked and shows what goes on account", async () => {
    const user = userEvent.setup();
    const client = { clientID: "c-ardit", ownerName: "Ardit Kelmendi", businessName: "" };
    const saveSales = vi.fn(async () => ({ results: { success: true } }));
    render(<CreditSaleDialog open title="Warning" message="short" onClose={() => undefined} saveSales={saveSales} labels={labels} client={client} onAccount="On account 12.34 EUR" />);
    expect(screen.getByTestId("on-account")).toHaveTextContent("On account 12.34 EUR");
    expect(screen.getByText("Add client to the list of debts:")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Yes, add" }));
    await user.type(await screen.findByLabelText("Password", { selector: "input" }), "pw");
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    await vi.waitFor(() => expect(saveSales).toHaveBeenCalledWith("pw", true, "", JSON.stringify(client), undefined));
  });
});

describe("CustomerPickerDialog", () => {
  it("works by keys: Enter searches, Down/Up mark a client, Enter takes the marked one", async () => {
    const clients = [
      { clientID: "c1", businessName: "Arben Sh.p.k.", ownerName: "Arben" },
      { clientID: "c2", businessName: "Ardit Trade", ownerName: "Ardit" },
      { clientID: "c3", businessName: "Arta Shop", ownerName: "Arta" },
    ];
    const searched: unknown[] = [];
    cloud.on({
      GetClientsByName: (v) => {
        searched.push(v.clientName);
        return { getClientsByName: { body: JSON.stringify({ clients }) } };
      },
    });
    const onSelect = vi.fn();
    const onClose = vi.fn();
    const user = userEvent.setup();
    render(<CustomerPickerDialog open onClose={onClose} onSelect={onSelect} labels={{ title: "Add customer", search: "Search for the client", close: "Close", none: "No results" }} />);
    await waitFor(() => expect(screen.getByLabelText("Search for the client", { selector: "input" })).toHaveFocus());
    await user.keyboard("ar{Enter}");
    await screen.findByRole("button", { name: /Arta Shop/ });
    expect(searched).toEqual(["Ar"]);
    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}{ArrowUp}");
    expect(screen.getByRole("button", { name: /Ardit Trade/ })).toHaveAttribute("aria-current", "true");
    expect(screen.getByLabelText("Search for the client", { selector: "input" })).toHaveFocus();
    await user.keyboard("{Enter}");
    expect(onSelect).toHaveBeenCalledWith(clients[1]);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(searched).toHaveLength(1);
  });
});

describe("Enter and Escape in the counter's dialogs", () => {
  const customLabels = { title: "Add custom item", name: "Item name", price: "Price", quantity: "Quantity", vatRate: "VAT rate", vatNotConfigured: "-", add: "Add", cancel: "Cancel", invalid: "Invalid" };
  it.each([
    [
      "custom item",
      (onMain: () => void, onClose: () => void) => <CustomItemDialog open onClose={onClose} onAdd={onMain} rates={[]} defaultRate={1800} labels={customLabels} />,
      [["Item name", "Bag"], ["Price", "3"]],
    ],
    [
      "approval password",
      (onMain: () => void, onClose: () => void) => (
        <ApprovalPasswordDialog
          open
          onClose={onClose}
          onConfirm={async () => {
            onMain();
            return { results: { error: "InvalidCredentials" } };
          }}
        />
      ),
      [["Password", "secret"]],
    ],
  ] as const)("%s: Enter in a field runs the main action, Escape cancels", async (_name, dialog, fields) => {
    const user = userEvent.setup();
    const onMain = vi.fn();
    const onClose = vi.fn();
    render(dialog(onMain, onClose));
    for (const [label, value] of fields) await user.type(screen.getByLabelText(label, { selector: "input" }), value);
    await user.keyboard("{Enter}");
    await waitFor(() => expect(onMain).toHaveBeenCalledTimes(1));
    const closes = onClose.mock.calls.length;
    await user.keyboard("{Escape}");
    expect(onClose.mock.calls.length).toBeGreaterThan(closes);
  });
});

describe("CustomItemDialog", () => {
  const labels = {
    title: "Add custom item",
    name: "Item name",
    price: "Price",
    quantity: "Quantity",
    vatRate: "VAT rate",
    vatNotConfigured: "VAT is not set up.",
    add: "Add",
    cancel: "Cancel",
    invalid: "Enter a name and a price greater than 0",
  };
  const rates = [
    { id: "a", bp: 1800, label: "Standard" },
    { id: "b", bp: 800, label: "Reduced" },
  ];

  it.each([
    ["valid with default rate", "Bag", "3", "0.5", rates, 1800, ["Bag", 3, 0.5, 1800]],
    ["price 0", "Bag", "0", "1", rates, 1800, null],
    ["blank name", "  ", "3", "1", rates, 1800, null],
    ["quantity 0", "Bag", "3", "0", rates, 1800, null],
    ["no rate at all", "Bag", "3", "1", [], null, null],
  ] as const)("%s", async (_n, name, price, quantity, rateList, defaultRate, expected) => {
    const user = userEvent.setup();
    const onAdd = vi.fn();
    render(
      <CustomItemDialog open onClose={() => undefined} onAdd={onAdd} rates={[...rateList]} defaultRate={defaultRate} labels={labels} />,
    );
    if (name.trim()) await user.type(screen.getByLabelText("Item name", { selector: "input" }), name);
    await user.type(screen.getByLabelText("Price", { selector: "input" }), price);
    const qty = screen.getByLabelText("Quantity", { selector: "input" });
    await user.clear(qty);
    await user.type(qty, quantity);
    await user.click(screen.getByRole("button", { name: "Add" }));
    if (expected) expect(onAdd).toHaveBeenCalledWith(...expected);
    else {
      expect(onAdd).not.toHaveBeenCalled();
      expect(screen.getByText("Enter a name and a price greater than 0")).toBeInTheDocument();
    }
  });

  it("shows the rates as choices with the default highlighted, or the not-configured text", () => {
    const { unmount } = render(<CustomItemDialog open onClose={() => undefined} onAdd={() => undefined} rates={rates} defaultRate={800} labels={labels} />);
    expect(screen.getByRole("radio", { name: "8 % · Reduced" })).toHaveAttribute("aria-checked", "true");
    unmount();
    render(<CustomItemDialog open onClose={() => undefined} onAdd={() => undefined} rates={[]} labels={labels} />);
    expect(screen.getByText("VAT is not set up.")).toBeInTheDocument();
  });
});

describe("lists", () => {
  it("a held cart row shows count, items label for that count, total with two decimals and currency", () => {
    const cart = (id: string, lines: number, total: number) => ({ id, label: id, createdAt: "", total, sales: Array.from({ length: lines }, () => ({})) }) as unknown as HeldCart;
    render(
      <HeldCartsDialog
        open
        onClose={() => undefined}
        carts={[cart("Table 4", 3, 12.5), cart("Table 5", 1, 2)]}
        onResume={() => undefined}
        onDelete={() => undefined}
        currency="EUR"
        labels={{ title: "Held sales", empty: "No held sales", resume: "Resume", items: (n) => (n === 1 ? "Item" : "Items"), close: "Close" }}
      />,
    );
    expect(screen.getByText("3 Items · 12.50 EUR")).toBeInTheDocument();
    expect(screen.getByText("1 Item · 2.00 EUR")).toBeInTheDocument();
  });

  it("product search filters by name in any case, shows prices in the business's currency, and works from the keyboard", async () => {
    const user = userEvent.setup();
    const item = (id: string, displayName: string, price: number) => ({ id, displayName, price, barcode: "" }) as unknown as CatalogueItem;
    const onSelect = vi.fn();
    render(<ProductSearch items={[item("1", "Coffee", 2.5), item("2", "Iced COFFEE", 0), item("3", "Tea", 1)]} placeholder="Search" currency="EUR" onSelect={onSelect} />);
    const box = screen.getByLabelText("Search");
    await user.type(box, "cof");
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((r) => within(r).getAllByRole("cell").map((c) => c.textContent))).toEqual([
      ["-", "Coffee", "2.50 EUR"],
      ["-", "Iced COFFEE", "-"],
    ]);
    await user.click(rows[0]);
    expect(onSelect).toHaveBeenLastCalledWith(expect.objectContaining({ id: "1" }));
    // Down marks the next row, Up the one before; Enter adds the marked one and empties the box.
    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowUp}{ArrowDown}{Enter}");
    expect(onSelect).toHaveBeenLastCalledWith(expect.objectContaining({ id: "2" }));
    expect(box).toHaveValue("");
    expect(screen.queryAllByRole("row")).toHaveLength(0);
    // Down or Up in the empty box opens the list of all products, its first row marked.
    for (const key of ["{ArrowDown}", "{ArrowUp}"]) {
      await user.keyboard(key);
      const all = screen.getAllByRole("row").slice(1);
      expect(all.map((r) => within(r).getAllByRole("cell")[1].textContent), key).toEqual(["Coffee", "Iced COFFEE", "Tea"]);
      expect(all.map((r) => r.getAttribute("aria-selected")), key).toEqual(["true", "false", "false"]);
      await user.keyboard("{Escape}");
      expect(screen.queryAllByRole("row"), key).toHaveLength(0);
    }
    // Escape closes the list; typing opens it again with its first row marked.
    await user.type(box, "ff");
    expect(screen.getAllByRole("row")).toHaveLength(3);
    await user.keyboard("{Escape}");
    expect(screen.queryAllByRole("row")).toHaveLength(0);
    await user.type(box, "{Backspace}");
    await user.keyboard("{Enter}");
    expect(onSelect).toHaveBeenLastCalledWith(expect.objectContaining({ id: "1" }));
  });

  // The list is open while the box is searched in.
  it.each<[string, string, (box: HTMLElement, user: ReturnType<typeof userEvent.setup>) => Promise<void> | void, string]>([
    ["in the box, the selection goes", "bread", (_box, user) => user.keyboard("{Control>}a{/Control}{Backspace}"), ""],
    ["in the box, the character before the caret goes", "brexad", (_box, user) => user.keyboard("{ArrowLeft}{ArrowLeft}{Backspace}"), "bread"],
    ["in the box, at its end, the last character goes", "breadx", (_box, user) => user.keyboard("{Backspace}"), "bread"],
    // A row marked by the arrows, say, has the focus: the key still edits the search.
    ["elsewhere in the window, the last character goes", "breadx", () => void fireEvent.keyDown(document.body, { key: "Backspace" }), "bread"],
  ])("product search: Backspace %s, and the list follows the text", async (_where, typed, backspace, left) => {
    const user = userEvent.setup();
    const item = (id: string, displayName: string) => ({ id, displayName, price: 1, barcode: "" }) as unknown as CatalogueItem;
    render(<ProductSearch items={[item("1", "Bread"), item("2", "Tea")]} placeholder="Search" onSelect={() => undefined} />);
    const box = screen.getByLabelText("Search");
    await user.type(box, typed);
    expect(box).toHaveAttribute("aria-expanded", "true");
    await backspace(box, user);
    expect(box).toHaveValue(left);
    const names = screen.getAllByRole("row").slice(1).map((r) => within(r).getAllByRole("cell")[1].textContent);
    expect(names).toEqual(left === "" ? ["Bread", "Tea"] : ["Bread"]);
  });

  it("product search draws at most 100 rows of a large catalogue", async () => {
    const user = userEvent.setup();
    const many = Array.from({ length: 5000 }, (_, i) => ({ id: String(i), displayName: `Item ${i}`, price: 1, barcode: "" }) as unknown as CatalogueItem);
    render(<ProductSearch items={many} placeholder="Search" onSelect={() => undefined} />);
    await user.type(screen.getByLabelText("Search"), "item 1");
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows).toHaveLength(100);
    expect(rows[0]).toHaveTextContent("Item 1");
  });
});

describe("LogoutSaveSalesDialog", () => {
  const base = { onClose: () => undefined, label: "Logging out...", localSalesLabel: "HasLocalSales", saveLabel: "SaveSales", cancelLabel: "Cancel" };

  it("offers to save queued sales, cancel disabled while saving; without queued sales it only spins", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    const { rerender } = render(<LogoutSaveSalesDialog {...base} shown hasLocalSales saving={false} onSave={onSave} error="Something went wrong. Please try again." />);
    expect(screen.getByText("HasLocalSales")).toBeInTheDocument();
    expect(screen.getByText("Something went wrong. Please try again.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "SaveSales" }));
    expect(onSave).toHaveBeenCalled();
    rerender(<LogoutSaveSalesDialog {...base} shown hasLocalSales saving onSave={onSave} />);
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    rerender(<LogoutSaveSalesDialog {...base} shown hasLocalSales={false} saving={false} onSave={onSave} />);
    expect(screen.getByText("Logging out...")).toBeInTheDocument();
    expect(screen.queryByRole("button")).toBeNull();
  });
});

describe("CustomItemDialog amounts", () => {
  const labels = { title: "Add custom item", name: "Item name", price: "Price", quantity: "Quantity", vatRate: "VAT rate", vatNotConfigured: "-", add: "Add", cancel: "Cancel", invalid: "Invalid" };
  it.each<[string, string, [number, number] | null]>([
    ["2,50", "1,5", [2.5, 1.5]],
    ["3", "0,25", [3, 0.25]],
    ["-3", "1", null],
    ["3", "0", null],
    ["1000000.01", "1", null],
    ["3", "10001", null],
  ])("price %s, quantity %s", async (price, quantity, added) => {
    const user = userEvent.setup();
    const onAdd = vi.fn();
    render(<CustomItemDialog open onClose={() => undefined} onAdd={onAdd} rates={[]} defaultRate={1800} labels={labels} />);
    await user.type(screen.getByLabelText("Item name", { selector: "input" }), "Bag");
    await user.clear(screen.getByLabelText("Quantity", { selector: "input" }));
    for (const [label, text] of [["Price", price], ["Quantity", quantity]]) await user.type(screen.getByLabelText(label, { selector: "input" }), text);
    await user.click(screen.getByRole("button", { name: "Add" }));
    if (added) expect(onAdd).toHaveBeenCalledWith("Bag", ...added, 1800);
    else {
      expect(onAdd).not.toHaveBeenCalled();
      expect(screen.getByText("Invalid")).toBeInTheDocument();
    }
  });
});
