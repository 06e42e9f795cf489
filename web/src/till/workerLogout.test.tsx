// The worker's logout with a shift open shows the close-shift report over the
// counter, in a dialog of the dashboard: the counter's keys leave it alone.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Provider } from "react-redux";
import { describe, expect, it } from "vitest";
import { i18n } from "../platform/i18n";
import { makeStore } from "../platform/store";
import { saveProductsWithItems } from "../catalogue/db";
import { addByScan, cartLines, scan, setUpCounterRig } from "../counter/counterRig";
import { WorkerDashboard } from "./WorkerDashboard";

setUpCounterRig();

describe("the worker's logout with a shift open", () => {
  it("shows the close-shift report over the counter: a scan adds no line behind it, F5 opens nothing, Enter on Cancel closes it", async () => {
    await saveProductsWithItems([{ product: { productID: "p2", name: "Milk", barcode: "5001", price: 2, vatRateBp: 0, inStock: 1 }, productItems: [] }]);
    const user = userEvent.setup();
    render(
      <Provider store={makeStore()}>
        <WorkerDashboard displayName="Wes" />
      </Provider>,
    );
    // The catalogue is in: a scan the counter took would add a line.
    await waitFor(() => expect(screen.queryByText(i18n.t("LoadingData"))).toBeNull());
    await user.click(await screen.findByRole("button", { name: i18n.t("Logout") }));
    const report = await screen.findByRole("dialog");
    expect(report).toHaveTextContent(i18n.t("CloseShiftBeforeLogout"));
    // The report's: the scan's keys go to it as typed.
    expect(scan("5001")).toBe(false);
    fireEvent.keyDown(window, { key: "F5" });
    expect(cartLines()).toHaveLength(0);
    expect(screen.getAllByRole("dialog")).toEqual([report]);
    const cancel = within(report).getByRole("button", { name: i18n.t("Cancel") });
    act(() => cancel.focus());
    await user.keyboard("{Enter}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    // The counter is back: the same scan adds the product now.
    await addByScan("5001", 1);
  });
});
