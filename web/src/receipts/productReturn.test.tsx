// A product return never takes back more than was sold and not yet returned.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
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
