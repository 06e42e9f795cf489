// One sale per press, on every road: a press that comes once the sale was
// answered, but before the counter has drawn its emptied cart, still holds
// the sold cart and must find it sold.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { listShifts } from "../shift";
import { defaultPrinterConfig, resetPrinterConfig, savePrinterConfig } from "../printing";
import { rig, renderCounter, cartLines, addByScan, setUpCounterRig } from "./counterRig";

setUpCounterRig();

const DB = "sqlite:/data/marlune_sales.db";
const cloudTill = () =>
  rig.fake.on({ fiscal_status: () => ({ registered: false, tillId: null, tillNumber: null, lastSeq: 0, ackedSeq: 0, pending: 0 }) });
const cloudTakes = (field: string) => () => ({
  [field]: { body: JSON.stringify({ success: true, receiptNo: "R1", vat: { ht: 200, tva: 0, rates: [], lines: [0] }, rounding: 0 }) },
});
const requests = (operation: string) => rig.cloud.requests.filter((r) => r.operation === operation).length;

// Each look is a task of its own: every promise step the page queued before it has run.
async function until(check: () => boolean) {
  while (!check()) await new Promise((resolve) => setTimeout(resolve, 1));
}

const registerButton = () => screen.getByRole("button", { name: "Register" });

// Paid below the total, not added to the debts: the approval form, filled.
// Paid follows the quote: typed once the cart's quotes are in.
async function toApproval(quotes: number) {
  await waitFor(() => expect(rig.fake.calls.filter((c) => c.cmd === "fiscal_quote")).toHaveLength(quotes));
  fireEvent.change(document.querySelector('[data-field="paid"]')!, { target: { value: "1" } });
  fireEvent.click(registerButton());
  fireEvent.click(await screen.findByRole("button", { name: "Don't add" }));
  const form = within(await screen.findByRole("dialog", { name: "Confirm password" }));
  const email = form.queryByPlaceholderText("Manager or admin email");
  if (email) fireEvent.change(email, { target: { value: "boss@example.com" } });
  fireEvent.change(form.getByLabelText("Password", { selector: "input" }), { target: { value: "pw" } });
  return form.getByRole("button", { name: "Confirm" });
}

describe("a second press before the emptied cart is drawn", () => {
  afterEach(() => resetPrinterConfig());

  // The approval's last row: 1.00 paid of 2.00, the rest given as a discount.
  it.each<[string, () => void, () => number, () => HTMLElement | Promise<HTMLElement>, number]>([
    ["the journal", () => undefined, () => rig.commits.length, registerButton, 2],
    ["the cloud", () => (cloudTill(), rig.cloud.on({ RegisterSales: cloudTakes("registerSales") })), () => requests("RegisterSales"), registerButton, 2],
    [
      "an approval on the journal",
      () => rig.cloud.on({ CheckManagerPassword: () => ({ checkManagerPassword: { body: '{"success":true}' } }) }),
      () => rig.commits.length,
      () => toApproval(2),
      1,
    ],
    [
      "an approval on the cloud",
      () => (cloudTill(), rig.cloud.on({ SaveSalesWithPassword: cloudTakes("saveSalesWithPassword") })),
      () => requests("SaveSalesWithPassword"),
      () => toApproval(0),
      2,
    ],
  ])("on %s makes no second sale", async (_road, arrange, sales, button, total) => {
    let printed = 0;
    savePrinterConfig({ ...defaultPrinterConfig, transport: "tcp", host: "127.0.0.1", port: 9100 });
    rig.fake.on({ fiscal_print: () => void (printed += 1) });
    arrange();
    await renderCounter();
    await addByScan("5001", 1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("2.00"));
    const press = await button();
    // Inside one act scope the page draws nothing until it ends.
    await act(async () => {
      press.click();
      await until(() => printed > 0);
      press.click();
      // A sale that press started has asked for its commit or upload by the next task.
      await until(() => true);
    });
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    await waitFor(async () => expect((await listShifts())[0].totalSales).toBeGreaterThan(0));
    expect(sales()).toBe(1);
    expect(printed).toBe(1);
    expect(rig.fake.database(DB).exec("SELECT COUNT(DISTINCT salesheetID) FROM daily_reports")[0].values).toEqual([[1]]);
    expect((await listShifts())[0].totalSales).toBe(total);
  });
});
