// Phones and other units with a serial number: each one is sold once.
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { i18n } from "../platform/i18n";
import { makeStore, type CatalogueItem } from "../platform/store";
import { flattenCatalogue, loadProductsWithItems, saveProductsWithItems, type ProductWithItems } from "../catalogue/db";
import { applyProductPush } from "../catalogue/push";
import { resetSoldUnitsForTests } from "../catalogue/soldUnits";
import { rig, PRODUCTS, renderCounter, renderWhileCatalogueLoads, cartLines, scan, searchBox, addByScan, setUpCounterRig, toApproval } from "./counterRig";

setUpCounterRig();

// Three units of one model share its barcode; the first was sold already.
const PHONE = "3830001000059";
const imei = (n: number) => `35693710000000${n}`;
const unit = (n: number, status: string): CatalogueItem => ({
  id: `u${n}`, productItemID: `u${n}`, productID: "phone", name: "Phone X", displayName: "Phone X",
  barcode: PHONE, serialNumber: imei(n), status, price: 199, vatRateBp: 0, inStock: status === "AVAILABLE" ? 1 : 0,
});
const CATALOGUE = [...PRODUCTS, unit(1, "SOLD"), unit(2, "AVAILABLE"), unit(3, "AVAILABLE")];

// The same phone as the local database holds it.
const PHONE_RECORD: ProductWithItems = {
  product: { productID: "phone", name: "Phone X", barcode: PHONE, price: 199, vatRateBp: 0 },
  productItems: [1, 2, 3].map((n) => ({ productItemID: `u${n}`, productID: "phone", serialNumber: imei(n), barcode: PHONE, status: n === 1 ? "SOLD" : "AVAILABLE", price: 199 })),
};
const DB = "sqlite:/data/marlune_sales.db";
const storedStatus = (n: number) => rig.fake.database(DB).exec(`SELECT status FROM product_items WHERE productItemID = 'u${n}'`)[0]?.values[0]?.[0];

const serialsInCart = () => [...document.querySelectorAll('[data-testid="cart"] [data-testid="unit-line"]')].map((e) => e.textContent);
const noneLeft = () => i18n.t("NoUnitLeft", { name: "Phone X" });
const inCart = (n: number) => i18n.t("UnitInCart", { name: "Phone X", serial: imei(n) });
const soldAlready = (n: number) => i18n.t("UnitSold", { name: "Phone X", serial: imei(n) });
const closeMessage = () => fireEvent.click(screen.getByRole("button", { name: "close" }));
const chooseFromList = (serial: string) => {
  act(() => searchBox().focus());
  fireEvent.change(searchBox(), { target: { value: "" } });
  fireEvent.change(searchBox(), { target: { value: "Phone" } });
  const row = [...document.querySelectorAll('[id^="product-search-row-"]')].find((r) => r.textContent?.includes(serial));
  fireEvent.click(row!);
};

describe("units with a serial number", () => {
  it("each scan of the barcode takes the next unit; with none left a scan adds nothing and says so; the units are journaled once each", async () => {
    await renderCounter(CATALOGUE);
    await addByScan(PHONE, 1);
    await addByScan(PHONE, 2);
    expect(serialsInCart()).toEqual([imei(2), imei(3)]);
    scan(PHONE);
    expect(await screen.findByText(noneLeft())).toBeInTheDocument();
    expect(cartLines()).toHaveLength(2);
    // A product without units adds a line at every scan.
    await addByScan("5001", 3);
    await addByScan("5001", 4);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("402.00"));
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    const units = rig.commits[0].lines.filter((l) => l.productItem).map((l) => JSON.parse(l.productItem as string).serialNumber);
    expect(units).toEqual([imei(2), imei(3)]);
  });

  it("a unit in the cart is not added again, by its serial number or from the search list", async () => {
    await renderCounter(CATALOGUE);
    await addByScan(imei(3), 1);
    scan(imei(3));
    expect(await screen.findByText(inCart(3))).toBeInTheDocument();
    expect(searchBox()).toHaveValue("");
    closeMessage();
    chooseFromList(imei(3));
    expect(await screen.findByText(inCart(3))).toBeInTheDocument();
    expect(cartLines()).toHaveLength(1);
    closeMessage();
    chooseFromList(imei(2));
    await waitFor(() => expect(cartLines()).toHaveLength(2));
    expect(serialsInCart()).toEqual([imei(3), imei(2)]);
    scan(PHONE);
    expect(await screen.findByText(noneLeft())).toBeInTheDocument();
    expect(cartLines()).toHaveLength(2);
  });

  it("scans made while the catalogue is read take one unit each once it is in", async () => {
    const catalogueIn = await renderWhileCatalogueLoads(CATALOGUE);
    for (let i = 0; i < 3; i++) scan(PHONE);
    catalogueIn();
    expect(await screen.findByText(noneLeft())).toBeInTheDocument();
    expect(serialsInCart()).toEqual([imei(2), imei(3)]);
    expect(searchBox()).toHaveValue("");
  });
});

const alert = () => screen.queryByRole("alert");
const sell = async (total: string) => {
  await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent(total));
  fireEvent.click(screen.getByRole("button", { name: "Register" }));
  await waitFor(() => expect(cartLines()).toHaveLength(0));
};
const cloudTill = () => rig.fake.on({ fiscal_status: () => ({ registered: false, tillId: null, tillNumber: null, lastSeq: 0, ackedSeq: 0, pending: 0 }) });
const cloudBody = { body: JSON.stringify({ success: true, receiptNo: "R1", vat: { ht: 19900, tva: 0, rates: [], lines: [0] }, rounding: 0 }) };
// 1.00 paid of 199.00, the rest approved as a discount.
const sellApproved = async () => {
  await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("199.00"));
  fireEvent.click(await toApproval(0));
  await waitFor(() => expect(cartLines()).toHaveLength(0));
};

describe("a unit's refusal", () => {
  it.each<[string, () => Promise<void>, () => string, string]>([
    ["already in the cart", async () => void (await addByScan(PHONE, 1), scan(imei(2))), () => inCart(2), "199.00"],
    ["none left", async () => void (await addByScan(PHONE, 1), await addByScan(PHONE, 2), scan(PHONE)), noneLeft, "398.00"],
  ])("%s goes once its cart is sold, and the next sale does not bring it back", async (_name, refuse, text, total) => {
    await renderCounter(CATALOGUE);
    await refuse();
    expect(await screen.findByRole("alert")).toHaveTextContent(text());
    await sell(total);
    expect(alert()).toBeNull();
    await addByScan("5001", 1);
    await sell("2.00");
    expect(alert()).toBeNull();
  });

  it("made over an empty counter stays while that cart fills, and goes once it is sold", async () => {
    await renderCounter(CATALOGUE);
    scan(imei(1));
    expect(await screen.findByRole("alert")).toHaveTextContent(soldAlready(1));
    await addByScan("5001", 1);
    expect(alert()).toHaveTextContent(soldAlready(1));
    await sell("2.00");
    expect(alert()).toBeNull();
  });
});

describe("a sold unit", () => {
  it("is refused by its serial number, scanned or chosen from the list", async () => {
    await renderCounter(CATALOGUE);
    scan(imei(1));
    expect(await screen.findByRole("alert")).toHaveTextContent(soldAlready(1));
    closeMessage();
    chooseFromList(imei(1));
    expect(await screen.findByRole("alert")).toHaveTextContent(soldAlready(1));
    expect(cartLines()).toHaveLength(0);
  });

  // The catalogue still says AVAILABLE: the cloud has not told the till yet.
  it.each<[string, () => void, () => Promise<void>]>([
    ["on the journal", () => undefined, () => sell("199.00")],
    ["on the cloud", () => (cloudTill(), rig.cloud.on({ RegisterSales: () => ({ registerSales: cloudBody }) })), () => sell("199.00")],
    ["queued offline", () => (cloudTill(), rig.cloud.on({ RegisterSales: () => Promise.reject(new TypeError("Failed to fetch")) })), () => sell("199.00")],
    ["approved on the cloud", () => (cloudTill(), rig.cloud.on({ SaveSalesWithPassword: () => ({ saveSalesWithPassword: cloudBody }) })), sellApproved],
  ])("%s counts as sold before the cloud says so: the barcode takes the next unit, the serial number is refused", async (_road, arrange, sellCart) => {
    arrange();
    await saveProductsWithItems([PHONE_RECORD]);
    await renderCounter(CATALOGUE);
    await addByScan(PHONE, 1);
    await sellCart();
    await addByScan(PHONE, 1);
    expect(serialsInCart()).toEqual([imei(3)]);
    scan(imei(2));
    expect(await screen.findByRole("alert")).toHaveTextContent(soldAlready(2));
    expect(cartLines()).toHaveLength(1);
    // Stored so, for the next page.
    await waitFor(() => expect(storedStatus(2)).toBe("SOLD"));
  });

  it("stays sold for the next counter and the next page, and a merge that read the catalogue before the sale does not undo it", async () => {
    await saveProductsWithItems([PHONE_RECORD]);
    await renderCounter(CATALOGUE);
    await addByScan(PHONE, 1);
    await sell("199.00");
    // A push merged meanwhile writes back what it read before the sale.
    await saveProductsWithItems([PHONE_RECORD]);
    expect(storedStatus(2)).toBe("SOLD");
    // Another cashier's counter on the same page.
    cleanup();
    await renderCounter(CATALOGUE);
    await addByScan(PHONE, 1);
    expect(serialsInCart()).toEqual([imei(3)]);
    await sell("199.00");
    // A new page reads the catalogue from the local database.
    cleanup();
    resetSoldUnitsForTests();
    await renderCounter(flattenCatalogue(await loadProductsWithItems()).items);
    scan(PHONE);
    expect(await screen.findByRole("alert")).toHaveTextContent(noneLeft());
    expect(cartLines()).toHaveLength(0);
  });

  it("is sellable again once the cloud says it is AVAILABLE", async () => {
    await saveProductsWithItems([PHONE_RECORD]);
    await renderCounter(CATALOGUE);
    await addByScan(PHONE, 1);
    await sell("199.00");
    // Given back, say: the cloud's push carries the unit's status.
    const returned = { ...PHONE_RECORD, productItems: [PHONE_RECORD.productItems[1]] };
    await act(() => applyProductPush.EDITED_PRODUCT_ITEM(makeStore().dispatch, [returned]));
    expect(storedStatus(2)).toBe("AVAILABLE");
    await addByScan(PHONE, 1);
    expect(serialsInCart()).toEqual([imei(2)]);
  });
});

// What each road booked, sale by sale: a unit by its serial number, else the product's name, and the quantity.
const serialOf = (productItem: unknown) => (productItem ? String(JSON.parse(String(productItem)).serialNumber) : "");
const ROADS: [string, () => void, () => string[][]][] = [
  ["the journal", () => undefined, () => rig.commits.map((d) => d.lines.map((l) => `${serialOf(l.productItem) || l.label} x${l.quantityMilli / 1000}`))],
  [
    "the cloud",
    () => (cloudTill(), rig.cloud.on({ RegisterSales: () => ({ registerSales: cloudBody }) })),
    () =>
      rig.cloud.requests
        .filter((r) => r.operation === "RegisterSales")
        .map((r) => (r.variables?.sales as { productItem?: string; productName: string; quantity: number }[]).map((l) => `${serialOf(l.productItem) || l.productName} x${l.quantity}`)),
  ],
];
const press = (name: RegExp | string) => void fireEvent.click(screen.getByRole("button", { name }));
const quantityOf = (line: number) => cartLines()[line].querySelector<HTMLInputElement>('input[aria-label="quantity"]')!;

describe("a held cart", () => {
  it.each(ROADS)("on %s never brings back a unit sold since: that line is answered, the rest comes back as it was", async (_road, arrange, booked) => {
    arrange();
    await renderCounter(CATALOGUE);
    await addByScan(PHONE, 1);
    await addByScan("5001", 2);
    fireEvent.change(quantityOf(1), { target: { value: "3" } });
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("205.00"));
    press("Hold sale");
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    // The held unit is not in this cart: its barcode gives it again.
    await addByScan(PHONE, 1);
    expect(serialsInCart()).toEqual([imei(2)]);
    await sell("199.00");
    press(/Held sales/);
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Resume" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(await screen.findByRole("alert")).toHaveTextContent(soldAlready(2));
    expect(serialsInCart()).toEqual([]);
    expect(cartLines()).toHaveLength(1);
    expect(quantityOf(0)).toHaveValue("3");
    await sell("6.00");
    expect(booked()).toEqual([[`${imei(2)} x1`], ["Milk x3"]]);
  });
});

describe("Register", () => {
  const registerByKeys = async () => {
    fireEvent.keyDown(window, { key: "F5" });
    await screen.findByRole("dialog");
    fireEvent.keyDown(window, { key: "Enter" });
  };
  it.each<[string, string, () => Promise<void> | void]>([
    ["the journal", "the button", () => press("Register")],
    ["the cloud", "F5 and Enter", registerByKeys],
  ])("on %s (%s) refuses a cart holding a unit counted as sold since it came in, naming it, and books nothing", async (road, _how, register) => {
    const [, arrange, booked] = ROADS.find(([name]) => name === road)!;
    arrange();
    const { pushed } = await renderCounter(CATALOGUE);
    await addByScan(PHONE, 1);
    await addByScan("5001", 2);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("201.00"));
    // Sold at another till: the cloud's push says so.
    act(() => pushed(CATALOGUE.map((e) => (e.productItemID === "u2" ? { ...e, status: "SOLD", inStock: 0 } : e))));
    await register();
    expect(await screen.findByRole("alert")).toHaveTextContent(soldAlready(2));
    expect(cartLines()).toHaveLength(2);
    expect(booked()).toEqual([]);
  });

  it("on credit, approved once the unit was sold, is refused in the approval form and books nothing", async () => {
    cloudTill();
    const { pushed } = await renderCounter(CATALOGUE);
    await addByScan(PHONE, 1);
    fireEvent.change(document.querySelector('[data-field="paid"]')!, { target: { value: "100" } });
    press("Register");
    fireEvent.click(await screen.findByRole("button", { name: "Don't add" }));
    const form = within(await screen.findByRole("dialog", { name: "Confirm password" }));
    fireEvent.change(form.getByPlaceholderText("Manager or admin email"), { target: { value: "boss@example.com" } });
    fireEvent.change(form.getByLabelText("Password", { selector: "input" }), { target: { value: "pw" } });
    act(() => pushed(CATALOGUE.map((e) => (e.productItemID === "u2" ? { ...e, status: "SOLD", inStock: 0 } : e))));
    fireEvent.click(form.getByRole("button", { name: "Confirm" }));
    expect(await form.findByText(soldAlready(2))).toBeInTheDocument();
    expect(rig.cloud.requests.filter((r) => r.operation === "SaveSalesWithPassword")).toEqual([]);
  });
});
