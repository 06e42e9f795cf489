// A day at a registered till in one window, as the window bench makes it:
// a thousand products more in the branch, the PIN typed a key a millisecond,
// scans with and without their Enter, forty sales each scanned and ended by
// a click on Register, then the till left alone for a while. The program
// lives through all of it (the harness fails the test if it crashed), and
// every sale is in the journal and on paper.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  cartCount,
  clickButton,
  clickThroughX,
  openShift,
  registerTillBeforeWindow,
  seedWith,
  signIn,
  startReceiptPrinter,
  step,
  useReceiptPrinterAt,
  useTill,
  verifyJournal,
  waitFor,
  waitScreen,
  xdotool,
} from './support.js';

const BRANCH = 'branch-prishtina';
const PRODUCTS = 1000;
const SALES = 40;
const code = (i) => [...String(3839000000000 + i)];

const till = useTill({
  seed: seedWith((seed) => {
    const model = seed.products.find((p) => p.product.branchID === BRANCH).product;
    for (let i = 0; i < PRODUCTS; i += 1) {
      seed.products.push({
        product: { ...model, productID: `day-${i}`, name: `Product ${i}`, barcode: code(i).join(''), price: 1 + (i % 100) / 10 },
        productItems: [],
      });
    }
  }),
});

const lines = (wd, n, what) => waitFor(async () => (await cartCount(wd)) === n, { timeoutMs: 15000, what });

test('a registered till sells forty scanned sales by click and lives on idle', async () => {
  const dataDir = till.driver.newDataDir();
  await registerTillBeforeWindow(dataDir, till.cloud);
  const printer = await startReceiptPrinter();
  const wd = await till.driver.open(dataDir);
  try {
    await useReceiptPrinterAt(wd, printer.port);
    await waitScreen(wd, 'sign-in');
    await signIn(wd, 'demo@marlune.test', 'Marlune-demo-1');
    await waitScreen(wd, 'till-login');
    await clickButton(wd, 'Prishtin');
    await wd.execute('localStorage.setItem("marlune.printerPrompted", "1");');
    // The branch's load starts a moment after the click: seen first, then waited out.
    await waitFor(() => wd.execute('return document.body.innerText.includes("Loading data...");'), { timeoutMs: 10000, what: 'the load' }).catch(() => undefined);
    await waitFor(
      () =>
        wd.execute(
          'const p = document.querySelector(\'[data-pad="1"]\'); return !!p && !p.disabled && !document.querySelector("[data-screen=till-login] [aria-busy=true]") && !document.body.innerText.includes("Loading data...");',
        ),
      { timeoutMs: 120000, what: 'the PIN pad after the catalogue loaded' },
    );

    step('the PIN typed a key a millisecond');
    xdotool('key', '--delay', 1, ...'12345');
    await waitScreen(wd, 'counter', 60000);
    await openShift(wd);

    step('scans with and without their Enter, each line taken off again');
    for (let i = 0; i < 20; i += 1) {
      xdotool('key', '--delay', 5, ...code(PRODUCTS - 1 - i), ...(i % 2 ? [] : ['Return']));
      await lines(wd, 1, `scan ${i + 1}`);
      xdotool('key', 'Escape');
      await lines(wd, 0, `scan ${i + 1} taken off`);
    }

    step('forty sales, each scanned and ended by a click on Register');
    for (let sale = 0; sale < SALES; sale += 1) {
      xdotool('key', '--delay', 5, ...code(sale % 50), 'Return');
      await lines(wd, 1, `sale ${sale + 1} scanned`);
      if (sale === 0) await clickThroughX(wd, '[data-action="register"]');
      else xdotool('click', 1);
      await lines(wd, 0, `sale ${sale + 1} registered`);
    }
    await printer.job(SALES);

    step('the till left alone');
    // Idle past the moments a quiet page lets its script context and caches go.
    await new Promise((resolve) => setTimeout(resolve, 15000));
    assert.equal(await cartCount(wd), 0, 'the window still answers');
  } finally {
    await wd.deleteSession();
  }
  assert.equal(printer.jobs.length, SALES);
  assert.equal(verifyJournal(dataDir), SALES + 1);
});
