// The counter with a 20,000-product catalogue: the time from a scanned
// code handed over to its cart line, and from a search keystroke to the
// filtered list. Prints the figures (targets 50 ms and 16 ms); checks no speed.
import { act, fireEvent, render } from "@testing-library/react";
import { Provider } from "react-redux";
import { afterAll, beforeAll, expect, it } from "vitest";
import "../src/platform/i18n";
import { makeStore, type CatalogueItem } from "../src/platform/store";
import { installFakeCloud } from "../src/platform/cloud/testing";
import { flattenCatalogue } from "../src/catalogue/db";
import { resetLocalDatabaseForTests, withDatabase } from "../src/platform/db/database";
import type { Employee } from "../src/staff/db";
import { installFakeSession } from "../src/identity/testing";
import { installFakeNative } from "../src/platform/native/testing";
import { sendScan } from "../src/platform/native";
import { ProductSearch } from "../src/counter/dialogs";
import { listShifts, type ShiftRecord } from "../src/shift";
import { SalesCounterScreen } from "../src/counter/SalesCounterScreen";

const N = 20_000;
const RUNS = 20;
// Built as the till builds it from the cloud's product records, so the
// search sees the names a cashier types.
const catalogue: CatalogueItem[] = flattenCatalogue(
  Array.from({ length: N }, (_, i) => ({
    product: {
      productID: `p${i}`,
      name: `Product ${i} ${["coffee", "tea", "milk", "bread", "water"][i % 5]}`,
      barcode: String(3830000000000 + i),
      price: 1 + (i % 100) / 10,
      inStock: 10,
      vatRateBp: 1800,
    },
    productItems: [],
  })),
).items;

let fake: ReturnType<typeof installFakeNative>;
let cloud: ReturnType<typeof installFakeCloud>;

beforeAll(async () => {
  resetLocalDatabaseForTests();
  fake = installFakeNative({
    ensure_db_file: () => "/data/marlune_sales.db",
    get_db_key: () => "01".repeat(32),
    fiscal_status: () => ({ registered: false, tillId: null, tillNumber: null, lastSeq: 0, ackedSeq: 0, pending: 0 }),
  });
  cloud = installFakeCloud({ FiscalQuery: () => ({ fiscalQuery: { body: JSON.stringify({ success: true, data: { configured: true } }) } }) });
  installFakeSession({ userId: "u", attributes: { sub: "u", "custom:adminID": "biz" } });
  localStorage.setItem("marlune.printerPrompted", "1");
  globalThis.fetch = (async () => new Response(null, { status: 204 })) as typeof fetch;
  await withDatabase((db) =>
    db.execute("INSERT INTO shift (date, startTime, endTime, totalSales, totalDiscount, totalAmountPaid, totalStoreDebt) VALUES ('d', '08:00', '', 0, 0, 0, 0)"),
  );
});

afterAll(() => {
  cloud.uninstall();
  fake.uninstall();
});

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x: number) => `${x.toFixed(2)} ms`;

it("scan to cart line and search keystroke with 20,000 products", async () => {
  const [shift] = await listShifts();
  const employee = { employeeID: "e", firstname: "A", lastname: "B" } as Employee;
  render(
    <Provider store={makeStore()}>
      <SalesCounterScreen
        catalogue={catalogue}
        business={null}
        employee={employee}
        shift={shift as ShiftRecord}
        onLogout={() => undefined}
        onLogoutAfterShiftClosed={() => undefined}
        onShiftOpened={() => undefined}
      />
    </Provider>,
  );
  const rows = () => document.querySelectorAll('[data-testid="cart"] tr[data-line]').length;

  // The shell hands the code over once the burst is judged; measured from then to the line drawn.
  const scans: number[] = [];
  for (let r = 0; r < RUNS; r++) {
    const code = String(3830000000000 + N - 1 - r);
    const before = rows();
    const start = performance.now();
    act(() => void sendScan(code));
    while (rows() === before) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    scans.push(performance.now() - start);
  }

  // The search box alone: each keystroke filters the whole catalogue.
  const { container } = render(<ProductSearch items={catalogue as never} placeholder="search" onSelect={() => undefined} />);
  const input = container.querySelector("input")!;
  fireEvent.focus(input);
  const keys: number[] = [];
  const typed = ["P", "Pr", "Pro", "Prod", "Produ", "Product 1", "Product 19", "Product 199", "Product 1999"];
  for (let r = 0; r < 3; r++) {
    for (const text of typed) {
      const start = performance.now();
      act(() => {
        fireEvent.change(input, { target: { value: text } });
      });
      keys.push(performance.now() - start);
    }
    // What was timed is the list a cashier sees: "Product 1999" and "Product 19990" to "Product 19999".
    expect(container.querySelectorAll("tbody tr")).toHaveLength(11);
    act(() => {
      fireEvent.change(input, { target: { value: "" } });
    });
  }
  console.log(
    `counter, ${N} products: scan to cart line median ${ms(median(scans))}, worst ${ms(Math.max(...scans))} (target 50 ms, from the code handed over); ` +
      `search keystroke median ${ms(median(keys))}, worst ${ms(Math.max(...keys))} (target 16 ms); jsdom with React's development build, no paint`,
  );
});
