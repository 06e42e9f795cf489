// A day at a registered till in one window, as the window bench makes it:
// two thousand products more in the branch, a first start that stores them,
// and the day on the till started again: the PIN typed a key a millisecond,
// scans with and without their Enter, forty sales each scanned and ended by
// a click on Register, then the till left alone for a while. The program
// lives through all of it (the harness fails the test if it crashed), and
// every sale is in the journal and on paper.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  cartCount,
  clickThroughX,
  enterPin,
  openShift,
  pinPadReady,
  registerTillBeforeWindow,
  seedWith,
  signInWithCatalogue,
  startReceiptPrinter,
  step,
  storedOnDisk,
  storedProducts,
  useReceiptPrinterAt,
  useTill,
  verifyJournal,
  waitFor,
  waitScreen,
  xdotool,
} from './support.js';

const BRANCH = 'branch-prishtina';
const PRODUCTS = 2000;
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

const withWhatWasShown = async (wd, e) => {
  const shown = await wd
    .execute('const a = document.activeElement; return [a ? a.outerHTML.slice(0, 200) : null, a && "value" in a ? a.value : null, document.body.innerText, window.__seen];')
    .catch(() => '(the page did not answer)');
  return new Error(`${e.message}; the focus, its text, the window and what the page saw: ${JSON.stringify(shown)}`, { cause: e });
};

const lines = (wd, n, what) =>
  waitFor(async () => (await cartCount(wd)) === n, { timeoutMs: 15000, what }).catch(async (e) => {
    throw await withWhatWasShown(wd, e);
  });

// A scan that adds the cart's next line. The X server times XTest's keys as
// it reads them, so on a starved machine a scan's first keys can come apart
// and count as typing (a scanner's own keys are timed by the device): the
// page then sees the code's keys, which land in the search box. Such a scan
// is cleared and made again, at most twice; a scan whose keys the page never
// saw and which added nothing fails the test.
async function scan(wd, keys, what) {
  const before = await cartCount(wd);
  for (let attempt = 1; ; attempt += 1) {
    await wd.execute('window.__seen.length = 0;');
    xdotool('key', '--delay', 5, ...keys);
    const outcome = await waitFor(
      async () => {
        if ((await cartCount(wd)) === before + 1) return 'added';
        return (await wd.execute('return window.__seen.some((s) => s[0] === "key" && s[1] === arguments[0]);', [keys.at(-1) === 'Return' ? 'Enter' : keys.at(-1)])) ? 'typed' : null;
      },
      { timeoutMs: 15000, what },
    ).catch(async (e) => {
      throw await withWhatWasShown(wd, e);
    });
    if (outcome === 'added') return;
    if (attempt === 3) throw await withWhatWasShown(wd, new Error(`${what}: typed, not scanned, three times`));
    step(`${what} came as typing: cleared and made again`);
    xdotool('key', 'ctrl+a', 'BackSpace');
    await waitFor(() => wd.execute('return [...document.querySelectorAll("input")].every((i) => !i.value.includes("3839"));'), { what: 'the typed code cleared' }).catch(async (e) => {
      throw await withWhatWasShown(wd, e);
    });
  }
}

test('a registered till sells forty scanned sales by click and lives on idle', async () => {
  const dataDir = till.driver.newDataDir();
  await registerTillBeforeWindow(dataDir, till.cloud);
  const printer = await startReceiptPrinter();

  step('the first start: signed in, the branch chosen, the catalogue stored, a shift opened');
  let wd = await till.driver.open(dataDir);
  try {
    await useReceiptPrinterAt(wd, printer.port);
    await signInWithCatalogue(wd, 120000);
    await enterPin(wd);
    await openShift(wd);
    await waitFor(() => storedOnDisk(dataDir, 'marlune.printerPrompted'), { timeoutMs: 60000, what: 'the page settings on disk' });
    await waitFor(() => storedProducts(dataDir) >= PRODUCTS, { timeoutMs: 120000, what: 'the catalogue stored' });
  } finally {
    await wd.deleteSession();
  }

  step('the day: the till started again on its stored session');
  wd = await till.driver.open(dataDir);
  try {
    await pinPadReady(wd);
    step('the PIN typed a key a millisecond');
    xdotool('key', '--delay', 1, ...'12345');
    await waitScreen(wd, 'counter', 60000);
    await waitFor(() => wd.execute('return !document.querySelector("[role=dialog]");'), { what: 'the counter on the open shift' });
    // What reached the page, for a failure to show: the shell's scan questions (taken or not) and keys.
    await wd.execute(`window.__seen = [];
      const at = () => Math.round(performance.now());
      document.addEventListener("marlune-scan", (e) => window.__seen.push(["scan", e.detail, e.defaultPrevented, at()]));
      window.addEventListener("keydown", (e) => window.__seen.push(["key", e.key, at()]), true);
      window.addEventListener("pointerdown", () => window.__seen.push(["press", at()]), true);
      setInterval(() => window.__seen.splice(0, Math.max(0, window.__seen.length - 60)), 1000);`);

    step('scans with and without their Enter, each line taken off again');
    for (let i = 0; i < 20; i += 1) {
      await scan(wd, [...code(PRODUCTS - 1 - i), ...(i % 2 ? [] : ['Return'])], `scan ${i + 1}`);
      xdotool('key', 'Escape');
      await lines(wd, 0, `scan ${i + 1} taken off`);
    }

    step('forty sales, each scanned and ended by a click on Register');
    for (let sale = 0; sale < SALES; sale += 1) {
      await scan(wd, [...code(sale % 50), 'Return'], `sale ${sale + 1} scanned`);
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
