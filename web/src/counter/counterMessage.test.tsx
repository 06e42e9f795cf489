// The counter's message: a refusal goes once the sale it refused is sold,
// changed by the cashier, or its cart is gone, and it is never over a dialog.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { rig, renderCounter, addByScan, cartLines, setUpCounterRig, PRODUCTS } from "./counterRig";
import { holdCart } from "../checkout/heldCarts";
import { cartLineOf } from "./useCart";

setUpCounterRig();

const field = (name: string) => document.querySelector<HTMLInputElement>(`[data-field="${name}"]`)!;
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
const press = (name: RegExp | string) => void fireEvent.click(screen.getByRole("button", { name }));

// Milk 2.00 in the cart, 1.50 given: refused.
async function refused() {
  await renderCounter();
  await addByScan("5001", 1);
  await waitFor(() => expect(rig.fake.calls.filter((c) => c.cmd === "fiscal_quote")).toHaveLength(2));
  type("amount-given", "1.5");
  press("Register");
  expect(await screen.findByRole("alert")).toHaveTextContent("0.50 missing: the amount given is below the cash due (2.00).");
}

describe("a refusal of the counter", () => {
  it.each<[string, () => Promise<void> | void]>([
    [
      "the corrected sale went through",
      async () => {
        type("amount-given", "2");
        press("Register");
        await waitFor(() => expect(rig.commits).toHaveLength(1));
      },
    ],
    ["the cart was cleared", () => press("Clear cart")],
    ["the cart was held", () => press("Hold sale")],
    ["its last line was removed", () => press("remove line")],
  ])("goes once %s", async (_what, gone) => {
    await refused();
    await gone();
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    expect(screen.queryByRole("alert")).toBeNull();
    // A new cart does not bring it back.
    await addByScan("5001", 1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("goes once a held cart is resumed over the refused one", async () => {
    holdCart("B", [cartLineOf(PRODUCTS[0])]);
    await refused();
    press(/Held sales/);
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Resume" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(cartLines()).toHaveLength(1);
    expect(cartLines()[0]).toHaveTextContent("Bread");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  const rowField = (label: string) => cartLines()[0].querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
  it.each<[string, () => Promise<void> | void]>([
    ["the amount given", () => void type("amount-given", "20")],
    ["paid", () => void type("paid", "1.90")],
    ["the card amount", () => void type("card", "1")],
    ["a line, added", () => addByScan("4006", 2)],
    ["a quantity", () => void fireEvent.change(rowField("quantity"), { target: { value: "2" } })],
    ["a line's discount", () => void fireEvent.change(rowField("discount"), { target: { value: "10" } })],
    ["the order discount", () => void type("order-discount", "0.5")],
    ["the order discount's mode", () => press("%")],
  ])("goes once the cashier changes %s", async (_what, change) => {
    await refused();
    await change();
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(cartLines().length).toBeGreaterThan(0);
  });

  it("stays while nothing it refused changes: a field visited, a quantity refused, a dialog opened and closed", async () => {
    await refused();
    fireEvent.keyDown(window, { key: "F1" });
    fireEvent.change(rowField("quantity"), { target: { value: "0" } });
    press(/Held sales/);
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByRole("alert")).toHaveTextContent("0.50 missing");
  });

  it("is not shown while a dialog is open, so its close button cannot act on the dialog", async () => {
    await refused();
    press(/Held sales/);
    const dialog = await screen.findByRole("dialog");
    // The page behind a dialog is hidden from roles: looked for there too.
    expect(screen.queryByRole("alert", { hidden: true })).toBeNull();
    expect(screen.queryByRole("button", { name: "close", hidden: true })).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByRole("alert")).toHaveTextContent("0.50 missing");
    press("close");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(cartLines()).toHaveLength(1);
  });
});
