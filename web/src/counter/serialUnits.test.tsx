// Phones and other units with a serial number: each one is sold once.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { i18n } from "../platform/i18n";
import type { CatalogueItem } from "../platform/store";
import { rig, PRODUCTS, renderCounter, renderWhileCatalogueLoads, cartLines, scan, searchBox, addByScan, setUpCounterRig } from "./counterRig";

setUpCounterRig();

// Three units of one model share its barcode; the first was sold already.
const PHONE = "3830001000059";
const imei = (n: number) => `35693710000000${n}`;
const unit = (n: number, status: string): CatalogueItem => ({
  id: `u${n}`, productItemID: `u${n}`, productID: "phone", name: "Phone X", displayName: "Phone X",
  barcode: PHONE, serialNumber: imei(n), status, price: 199, vatRateBp: 0, inStock: status === "AVAILABLE" ? 1 : 0,
});
const CATALOGUE = [...PRODUCTS, unit(1, "SOLD"), unit(2, "AVAILABLE"), unit(3, "AVAILABLE")];

const serialsInCart = () => [...document.querySelectorAll('[data-testid="cart"] [data-testid="unit-line"]')].map((e) => e.textContent);
const noneLeft = () => i18n.t("NoUnitLeft", { name: "Phone X" });
const inCart = (n: number) => i18n.t("UnitInCart", { name: "Phone X", serial: imei(n) });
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
