// Registering: one sale per press on every road (a press that comes once
// the sale was answered, but before the counter has drawn its emptied cart,
// still holds the sold cart and must find it sold), and an amount given
// that does not cover the cash due.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { listShifts } from "../shift";
import { defaultPrinterConfig, resetPrinterConfig, savePrinterConfig } from "../printing";
import { rig, renderCounter, cartLines, addByScan, searchBox, setUpCounterRig, toApproval } from "./counterRig";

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

describe("the amount given", () => {
  const field = (name: string) => document.querySelector<HTMLInputElement>(`[data-field="${name}"]`)!;
  const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

  // Milk 2.00; Bread 12.32, 12.30 to pay in cash with the 5-cent rounding.
  it.each<[string, string, Record<string, string>, string]>([
    ["below the cash", "5001", { "amount-given": "1.5" }, "0.50 missing: the amount given is below the cash due (2.00)."],
    ["below the cash part of a split payment", "5001", { card: "1", "amount-given": "0.5" }, "0.50 missing: the amount given is below the cash due (1.00)."],
    ["below the rounded cash", "4006", { "amount-given": "12.29" }, "0.01 missing: the amount given is below the cash due (12.30)."],
    ["below the unrounded total typed as paid", "4006", { paid: "12.32", "amount-given": "12.30" }, "0.02 missing: the amount given is below the cash due (12.32)."],
  ])("%s is refused, with the focus in the field", async (_name, code, fields, message) => {
    await renderCounter();
    await addByScan(code, 1);
    await waitFor(() => expect(rig.fake.calls.filter((c) => c.cmd === "fiscal_quote")).toHaveLength(2));
    for (const [name, value] of Object.entries(fields)) type(name, value);
    fireEvent.click(registerButton());
    // The whole text: a sign flipped would still hold the amount as a part.
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(document.activeElement).toBe(field("amount-given"));
    expect(rig.commits).toHaveLength(0);
    expect(cartLines()).toHaveLength(1);
  });

  it.each<[string, Record<string, string>, number | undefined]>([
    ["empty is exact cash", { "amount-given": "" }, undefined],
    ["0 is exact cash", { "amount-given": "0" }, undefined],
    ["the cash due exactly", { "amount-given": "2" }, 200],
    ["a card part, and the rest given in cash", { card: "1", "amount-given": "1" }, 100],
  ])("%s is sold", async (_name, fields, cashGiven) => {
    await renderCounter();
    await addByScan("5001", 1);
    await waitFor(() => expect(rig.fake.calls.filter((c) => c.cmd === "fiscal_quote")).toHaveLength(2));
    for (const [name, value] of Object.entries(fields)) type(name, value);
    fireEvent.click(registerButton());
    await waitFor(() => expect(rig.commits).toHaveLength(1));
    expect(rig.commits[0].cashGiven).toBe(cashGiven);
  });

  it("a credit sale keeps its road", async () => {
    await renderCounter();
    await addByScan("5001", 1);
    await waitFor(() => expect(rig.fake.calls.filter((c) => c.cmd === "fiscal_quote")).toHaveLength(2));
    type("paid", "1");
    type("amount-given", "0.5");
    fireEvent.click(registerButton());
    expect(await screen.findByRole("button", { name: "Don't add" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("refused from the keyboard's confirmation, the focus stays in the field once the dialog is gone", async () => {
    await renderCounter();
    await addByScan("5001", 1);
    await waitFor(() => expect(rig.fake.calls.filter((c) => c.cmd === "fiscal_quote")).toHaveLength(2));
    type("amount-given", "1");
    searchBox().focus();
    fireEvent.keyDown(window, { key: "F5" });
    await screen.findByRole("dialog");
    fireEvent.keyDown(window, { key: "Enter" });
    expect(await screen.findByRole("alert")).toHaveTextContent("1.00 missing");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(field("amount-given")));
    await frame();
    await frame();
    expect(document.activeElement).toBe(field("amount-given"));
    expect(rig.commits).toHaveLength(0);
  });
});
