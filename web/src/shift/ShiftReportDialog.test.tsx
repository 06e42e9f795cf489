import { afterEach, beforeEach, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import "../platform/i18n";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { ShiftReportDialog } from "./ShiftReportDialog";
import type { ShiftRecord } from "./shifts";

let fake: FakeNative;
beforeEach(() => {
  fake = installFakeNative();
});
afterEach(() => fake.uninstall());

const texts = {
  totalSales: "Total Sales", totalDiscount: "Total Discount", totalAmountPaid: "Total Amount Paid", totalStoreDebt: "Total Store Debt",
  start: "Start Time", end: "End Time", cancel: "Cancel", close: "Close Shift", closeError: "Failed to close shift",
};

it("a shift without an end says so, and no figure reads as a signed zero", async () => {
  const shift: ShiftRecord = { date: "2026-12-16T08:00:00.000Z", startTime: "09:00", endTime: "", totalSales: -0.004, totalDiscount: 0, totalAmountPaid: 0, totalStoreDebt: 0 };
  render(<ShiftReportDialog open onClose={() => undefined} onCloseShift={() => undefined} title="Shift Report" shift={shift} texts={texts} />);
  const dialog = await screen.findByRole("dialog");
  await screen.findByText("Expected in drawer");
  expect(screen.getByText("End Time").parentElement).toHaveTextContent("No end time");
  expect(dialog.textContent).not.toMatch(/[-−+]0\.00/);
});
