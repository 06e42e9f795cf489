// The counter's first start, its custom item, cash amounts and the texts of a refused sale.
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Provider } from "react-redux";
import { describe, expect, it, vi } from "vitest";
import { i18n } from "../platform/i18n";
import { makeStore } from "../platform/store";
import { withDatabase } from "../platform/db/database";
import { listShifts } from "../shift";
import { CodedError } from "../fiscal/errors";
import { counterAmounts } from "../checkout/amounts";
import { cents } from "../platform/money";
import { fiscalSaleErrorText } from "../checkout/fiscalRoad";
import { SalesCounterScreen } from "./SalesCounterScreen";
import { rig, PRODUCTS, EMPLOYEE, renderCounter, cartLines, addByScan, setUpCounterRig } from "./counterRig";

setUpCounterRig();

describe("SalesCounterScreen", () => {
  it("at a first start without a shift, the printer prompt waits until the shift is opened", async () => {
    localStorage.removeItem("marlune.printerPrompted");
    await withDatabase((db) => db.execute("DELETE FROM shift"));
    const store = makeStore();
    const actions = { onLogout: vi.fn(), onLogoutAfterShiftClosed: vi.fn(), onShiftOpened: vi.fn() };
    render(
      <Provider store={store}>
        <SalesCounterScreen catalogue={PRODUCTS} business={null} employee={EMPLOYEE} shift={null} displayName="Shop" {...actions} />
      </Provider>,
    );
    const user = userEvent.setup();
    expect(await screen.findByRole("heading", { name: "Shift Details" })).toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: "Printer settings", hidden: true })).toBeNull();
    // Not marked as offered while it waits: the screen that follows the opened shift still shows it.
    expect(localStorage.getItem("marlune.printerPrompted")).toBeNull();
    // The dialog's own button: the toolbar's "Open Shift" lies under it, hidden once the dialog has settled.
    const shiftDialog = screen.getByRole("dialog");
    await user.click(within(shiftDialog).getByRole("switch"));
    await user.click(within(shiftDialog).getByRole("button", { name: "Open Shift" }));
    expect(await screen.findByRole("heading", { name: "Printer settings" })).toBeInTheDocument();
    expect(localStorage.getItem("marlune.printerPrompted")).toBe("1");
  });

  it.each([
    ["a configured profile offers its active rates", true, ["18 % · Standard"]],
    ["a profile not configured offers none", false, []],
  ])("custom item: %s", async (_name, configured, offered) => {
    rig.cloud.on({
      FiscalQuery: () => ({
        fiscalQuery: {
          body: JSON.stringify({
            success: true,
            data: {
              configured,
              defaultVatBp: 1800,
              vatRates: [
                { id: "a", bp: 1800, label: "Standard", active: true },
                { id: "b", bp: 800, label: "Reduced", active: false },
              ],
            },
          }),
        },
      }),
    });
    await renderCounter();
    await waitFor(() => expect(rig.cloud.requests.some((r) => r.operation === "FiscalQuery")).toBe(true));
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "+ Custom item" }));
    await screen.findByRole("heading", { name: "Add custom item" });
    await waitFor(() => expect(screen.queryAllByRole("radio").map((r) => r.textContent)).toEqual(offered));
  });
  it("rounds a 12.32 cash sale to 12.30 and journals it once", async () => {
    await renderCounter();
    await addByScan("4006", 1);
    await waitFor(() => expect(screen.getByTestId("rounding")).toHaveTextContent("Rounding −0.02 · To pay 12.30"));
    expect(document.querySelector<HTMLInputElement>('[data-field="paid"]')!.value).toBe("12.30");
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    expect(rig.commits).toHaveLength(1);
    expect(rig.commits[0]).toMatchObject({ rounding: -2, payments: [{ method: "CASH", amount: 1230 }], expectedTotal: 1232 });
    // The shift's totals are written after the receipt is on its way.
    await waitFor(async () => expect((await listShifts())[0]).toMatchObject({ totalSales: 12.32, totalAmountPaid: 12.3, totalCash: 12.3 }));
  });

  it("keeps a cash sale's change on the panel, in the till's currency, until the next line is added", async () => {
    await renderCounter();
    await addByScan("5001", 1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("2.00 EUR"));
    fireEvent.change(document.querySelector('[data-field="amount-given"]')!, { target: { value: "20" } });
    expect(screen.getByTestId("change")).toHaveTextContent("18.00 EUR");
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    await waitFor(() => expect(cartLines()).toHaveLength(0));
    expect(screen.getByTestId("change")).toHaveTextContent("18.00 EUR");
    await addByScan("5001", 1);
    expect(screen.getByTestId("change")).toHaveTextContent("0.00 EUR");
  });

  it("refuses a sale registered before the changed cart's quote arrived", async () => {
    await renderCounter();
    await addByScan("5001", 1);
    await waitFor(() => expect(screen.getByTestId("total")).toHaveTextContent("2.00"));
    rig.holdQuotes = 1;
    await addByScan("5001", 2);
    // The changed cart's quote is asked once the drawn cart's effects have
    // run, which a busy machine does after the line shows: a press before
    // that would ask its own quote first, and that one would be held.
    await waitFor(() => expect(rig.releaseQuotes).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Register" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("The total changed while confirming. Check the total and confirm again.");
    expect(rig.commits).toHaveLength(0);
    expect(cartLines()).toHaveLength(2);
    rig.releaseQuotes.forEach((release) => release());
  });

});

describe("counter amounts and texts", () => {
  it.each<[string, ReturnType<typeof counterAmounts> extends infer A ? Partial<A> : never, Parameters<typeof counterAmounts>[0]]>([
    ["5-cent rounding", { total: cents(1232), rounding: cents(-2), toPay: cents(1230), cash: cents(1230), paymentMethod: "CASH" }, { cartTotal: cents(1232), discountValue: "", discountMode: "amount", registered: false, quote: null, cardAmount: "0", fiveCentRounding: true }],
    ["split pays the card part exactly", { total: cents(1232), rounding: cents(-2), toPay: cents(1230), cash: cents(730), paymentMethod: "SPLIT" }, { cartTotal: cents(1232), discountValue: "", discountMode: "amount", registered: false, quote: null, cardAmount: "5", fiveCentRounding: true }],
    ["all by card: no rounding", { total: cents(1232), rounding: cents(0), toPay: cents(1232), cash: cents(0), paymentMethod: "CARD" }, { cartTotal: cents(1232), discountValue: "", discountMode: "amount", registered: false, quote: null, cardAmount: "20", fiveCentRounding: true }],
    ["percent discount capped to the total", { orderDiscount: cents(1000), total: cents(0) }, { cartTotal: cents(1000), discountValue: "150", discountMode: "percent", registered: false, quote: null, cardAmount: "0", fiveCentRounding: false }],
    // 90 % of 0.35 is 0.315 exactly: half a cent, rounded upward.
    ["a percent discount on an exact half cent rounds upward", { orderDiscount: cents(32), total: cents(3) }, { cartTotal: cents(35), discountValue: "90", discountMode: "percent", registered: false, quote: null, cardAmount: "0", fiveCentRounding: false }],
  ])("%s", (_name, expected, input) => {
    expect(counterAmounts(input)).toMatchObject(expected);
  });

  const t = i18n.t.bind(i18n) as (key: string) => string;
  it.each([
    [new CodedError("VatMissing"), "A product in the cart has no VAT rate and no default rate is set. Set up VAT on the web dashboard."],
    [new CodedError("VatNotConfigured"), "VAT is not set up. The administrator can set it up under Tax settings in the web dashboard menu."],
    [new CodedError("TotalChanged"), "The total changed while confirming. Check the total and confirm again."],
    [new CodedError("CustomerRequired"), "Enter the customer's name to put the rest on their account."],
    [new CodedError("TooManyLines"), "A ticket can have at most 90 lines. Split the sale into two tickets."],
    [new CodedError("TaxProfileUnavailable", "offline"), "Could not load the VAT settings from the server (offline)"],
    [new CodedError("VALIDATION", "VALIDATION: bad line"), "The sale could not be signed (VALIDATION: bad line)"],
    [new Error("boom"), "The sale could not be signed (boom)"],
  ])("%s reads as the cashier's text", (error, text) => {
    expect(fiscalSaleErrorText(error, t)).toBe(text);
  });
});
