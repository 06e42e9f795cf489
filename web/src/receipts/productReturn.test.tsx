// A product return never takes back more than was sold and not yet returned.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import "../platform/i18n";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { ProductReturnDialog } from "./ProductReturnDialog";

let cloud: FakeCloud;
beforeEach(() => {
  cloud = installFakeCloud();
});
afterEach(() => cloud.uninstall());

it("offers only sales with something left, starts from what is left, and refuses more than that", async () => {
  const sales = [
    { saleID: "all-back", soldAt: "2026-12-16T08:00:00Z", quantity: 2, returnedQuantity: 2, total: 20 },
    { saleID: "one-back", soldAt: "2026-12-16T09:00:00Z", quantity: 4, returnedQuantity: 1, total: 40 },
  ];
  cloud.on({ GetSalesByProductID: () => ({ getSalesByProductID: { body: JSON.stringify({ sales }) } }) });
  const onSubmit = vi.fn(async () => ({ success: true }));
  const user = userEvent.setup();
  render(<ProductReturnDialog open onClose={() => undefined} products={[{ productID: "p1", name: "Coffee", barcode: "123" }]} onSubmit={onSubmit} />);
  await user.type(screen.getByLabelText("Search product ..."), "cof");
  await user.click(screen.getByRole("button", { name: /Coffee/ }));
  const offered = await screen.findAllByRole("button", { name: /Sold/ });
  expect(offered).toHaveLength(1);
  await user.click(offered[0]);
  const qty = screen.getByLabelText("Quantity", { selector: "input" });
  expect(qty).toHaveValue(3);
  await user.clear(qty);
  await user.type(qty, "4");
  await user.click(screen.getByRole("button", { name: "Submit" }));
  expect(screen.getByText("The quantity is more than what is left of this sale to return.")).toBeInTheDocument();
  expect(onSubmit).not.toHaveBeenCalled();
  await user.clear(qty);
  await user.type(qty, "3");
  await user.click(screen.getByRole("button", { name: "Submit" }));
  expect(onSubmit).toHaveBeenCalledWith(expect.objectContaining({ saleID: "one-back", quantity: 3 }));
});

describe("by keys", () => {
  const products = [
    { productID: "p1", name: "Coffee", barcode: "3830001000011" },
    { productID: "p2", name: "Iced coffee", barcode: "3830001000028" },
  ];
  const sale = (saleID: string, quantity: number) => ({ saleID, soldAt: "2026-12-16T10:00:00Z", quantity, total: 10 * quantity });
  const salesOf = (byProduct: Record<string, unknown[]>) =>
    cloud.on({ GetSalesByProductID: (v) => ({ getSalesByProductID: { body: JSON.stringify({ sales: byProduct[String(v.productID)] ?? [] }) } }) });
  const open = () => render(<ProductReturnDialog open onClose={() => undefined} products={products} onSubmit={vi.fn()} />);

  it("Down/Up mark a product and then a sale, Enter takes each; the form opens on the quantity", async () => {
    salesOf({ p2: [sale("s-1", 2), sale("s-2", 3)] });
    const user = userEvent.setup();
    open();
    await user.type(screen.getByLabelText("Search product ..."), "cof");
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(screen.getByRole("button", { name: /Iced coffee/ })).toHaveAttribute("aria-current", "true");
    await user.keyboard("{Enter}");
    const list = await screen.findByRole("list", { name: "Select the sale to return" });
    await screen.findAllByRole("button", { name: /Sold/ });
    expect(list).toHaveFocus();
    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowUp}{Enter}");
    // The first sale (2 sold), its quantity there to type over.
    const quantity = await screen.findByLabelText("Quantity", { selector: "input" });
    expect(quantity).toHaveFocus();
    expect(quantity).toHaveValue(2);
  });

  it.each<[string, string, unknown[], "form" | "sales" | "search"]>([
    ["a product with one sale left opens that sale", "3830001000011", [sale("s-1", 2)], "form"],
    ["a product with two sales lists them", "3830001000011", [sale("s-1", 2), sale("s-2", 3)], "sales"],
    ["a code no product has takes nothing", "3830009999999", [sale("s-1", 2)], "search"],
  ])("a scan: %s", async (_what, code, sales, shown) => {
    salesOf({ p1: sales });
    const user = userEvent.setup({ delay: null });
    open();
    await user.type(screen.getByLabelText("Search product ..."), `${code}{Enter}`);
    if (shown === "form") expect(await screen.findByLabelText("Quantity", { selector: "input" })).toHaveFocus();
    if (shown === "sales") {
      expect(await screen.findAllByRole("button", { name: /Sold/ })).toHaveLength(2);
      expect(screen.getByRole("list", { name: "Select the sale to return" })).toHaveFocus();
    }
    if (shown === "search") expect(screen.getByLabelText("Search product ...")).toHaveValue(code);
  });
});
