// The counter in the real till window (the production build in WebKit) with
// a 20,000-product catalogue from the development cloud: the time from the
// shell's question about a scanned code to its cart line (the keys and the
// scanner's gap before the question are timed with real keys by
// sale-window.mjs), and from a search keystroke to the filtered list and its
// next frame, each frame over 16 ms flagged. Prints the figures (targets
// 50 ms and 16 ms); checks no speed. Needs MARLUNE_BINARY, a display and the test keyring, as `make bench`
// gives them; the development cloud takes its fixed port.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DEMO_SEED, startDevcloud } from '../../devcloud/test-support/devcloud-process.js';
import { startDriver } from '../../devcloud/test-support/till-window.js';
import { openShift, signInToCounter } from '../tests/e2e/support.js';

const N = 20_000;
const SCANS = 20;
const BRANCH = 'branch-prishtina';
const SCANNER_GAP_MS = 100;

// The demo business with N more products in the branch the till sells for.
function seedWithCatalogue(dir) {
  const seed = JSON.parse(fs.readFileSync(DEMO_SEED, 'utf8'));
  const model = seed.products.find((p) => p.product.branchID === BRANCH).product;
  for (let i = 0; i < N; i++) {
    seed.products.push({
      product: {
        ...model,
        productID: `bench-${i}`,
        name: `Product ${i} ${['coffee', 'tea', 'milk', 'bread', 'water'][i % 5]}`,
        barcode: String(3839000000000 + i),
        price: 1 + (i % 100) / 10,
      },
      productItems: [],
    });
  }
  const file = path.join(dir, 'seed.json');
  fs.writeFileSync(file, JSON.stringify(seed));
  return seed;
}

// How many rows the search list shows for a text: names holding it, at most 100.
const shownFor = (seed, text) =>
  Math.min(
    100,
    seed.products.filter(
      (p) => (!p.product.branchID || p.product.branchID === BRANCH) && String(p.product.name ?? '').toLowerCase().includes(text.toLowerCase()),
    ).length,
  );

// In the page: a code as the shell hands a scanner's burst over (the page
// sees none of its keys); answers [ms to the cart line in the document, ms to
// the next frame after it].
const SCAN = `
  const [code] = arguments;
  const done = arguments[arguments.length - 1];
  const lines = () => document.querySelectorAll('[data-testid="cart"] tr[data-line]').length;
  const before = lines();
  let start = 0;
  const seen = new MutationObserver(() => {
    if (lines() <= before) return;
    seen.disconnect();
    const shown = performance.now() - start;
    requestAnimationFrame(() => done([shown, performance.now() - start]));
  });
  seen.observe(document.querySelector('[data-screen="counter"]'), { childList: true, subtree: true });
  // Once the window has drawn what came before.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    start = performance.now();
    document.dispatchEvent(new CustomEvent('marlune-scan', { detail: code, cancelable: true }));
  }));
`;

// In the page: the search box's text replaced as by a keystroke; answers
// [ms to the list showing the expected rows, ms to the next frame].
const SEARCH = `
  const [text, expected] = arguments;
  const done = arguments[arguments.length - 1];
  const screen = document.querySelector('[data-screen="counter"]');
  const input = screen.querySelector('input[type="text"]');
  const needle = text.toLowerCase();
  // Filtered: the expected number of rows, each holding the text.
  const filtered = () => {
    const rows = [...screen.querySelectorAll('tr.cursor-pointer')];
    return rows.length === expected && rows.every((r) => (r.children[1]?.textContent ?? '').toLowerCase().includes(needle));
  };
  let shown = null;
  let frame = null;
  const finish = () => shown !== null && frame !== null && done([shown, frame]);
  const check = () => {
    if (shown === null && input.value === text && filtered()) {
      shown = performance.now() - start;
      seen.disconnect();
      finish();
    }
  };
  const seen = new MutationObserver(check);
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  let start = 0;
  // Once the window has drawn the keystroke before: a cashier's keys come slower than frames.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    seen.observe(screen, { childList: true, subtree: true, attributes: true, characterData: true });
    start = performance.now();
    setValue.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    check();
    requestAnimationFrame(() => {
      frame = performance.now() - start;
      finish();
    });
  }));
`;

// In the page: a bare text field's value changed; answers ms to the next
// frame. What any edit of a field costs this web view, whatever the page does.
const BARE_FIELD = `
  const [value] = arguments;
  const done = arguments[arguments.length - 1];
  let field = document.getElementById('bench-field');
  if (!field) {
    field = document.createElement('input');
    field.id = 'bench-field';
    field.style.cssText = 'position: fixed; left: 0; top: 0; z-index: 99';
    document.body.appendChild(field);
  }
  field.focus();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const start = performance.now();
    field.value = value;
    requestAnimationFrame(() => done(performance.now() - start));
  }));
`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'marlune-counter-bench-'));
const seed = seedWithCatalogue(dir);
const cloud = await startDevcloud({ seed: path.join(dir, 'seed.json') });
const driver = await startDriver();
try {
  const wd = await driver.open(driver.newDataDir());
  try {
    await signInToCounter(wd);
    await openShift(wd);
    // How long a plain search of N objects like the catalogue's takes in this web view.
    const plainFind = await wd.execute(`
      const xs = Array.from({ length: ${N} }, (_, i) => ({ id: 'p' + i, displayName: 'Product ' + i, productID: 'p' + i, name: 'Product ' + i, barcode: String(3839000000000 + i), price: 1, inStock: 1, metadata: {} }));
      const code = String(3839000000000 + ${N} - 1);
      const t = performance.now();
      for (let r = 0; r < 20; r++) xs.find((e) => e.barcode === code || e.serialNumber === code);
      return (performance.now() - t) / 20;`);

    const scans = [];
    for (let r = 0; r < SCANS; r++) {
      // Codes near the end of the catalogue: the lookup goes through most of it.
      const [shown, frame] = await wd.executeAsync(SCAN, [String(3839000000000 + N - 1 - r)]);
      scans.push([shown, frame]);
    }

    // Into the box as a cashier goes: by a press, which opens its list (emptied, it lists everything).
    await wd.click(await wd.find('[data-screen="counter"] input[type="text"]'));
    const typed = ['P', 'Pr', 'Pro', 'Prod', 'Produ', 'Product 1', 'Product 19', 'Product 199', 'Product 1999'];
    const keys = [];
    for (let r = 0; r < 3; r++) {
      for (const text of [...typed, '']) {
        const [shown, frame] = await wd.executeAsync(SEARCH, [text, shownFor(seed, text)]);
        if (text) keys.push([shown, frame]);
      }
    }
    const bare = [];
    for (let i = 1; i <= 10; i++) bare.push(await wd.executeAsync(BARE_FIELD, ['x'.repeat(i)]));
    await wd.execute('document.getElementById("bench-field").remove();');

    const col = (xs, i) => xs.map((x) => x[i]);
    const FRAME_MS = 16;
    const missed = (xs) => xs.filter((v) => v > FRAME_MS).map((v) => v.toFixed(1));
    console.log(
      `counter in the till window, ${N} products: scan to cart line median ${ms(median(col(scans, 0)))}, worst ${ms(Math.max(...col(scans, 0)))}, ` +
        `to the next frame median ${ms(median(col(scans, 1)))} (target 50 ms, the ${SCANNER_GAP_MS} ms gap before the question not in it); ` +
        `search keystroke to the filtered list median ${ms(median(col(keys, 0)))}, worst ${ms(Math.max(...col(keys, 0)))}, ` +
        `to the next frame median ${ms(median(col(keys, 1)))}, worst ${ms(Math.max(...col(keys, 1)))} (target 16 ms); ` +
        `a plain search of ${N} such objects takes ${ms(plainFind)}; a bare text field's edit to the next frame median ${ms(median(bare))}`,
    );
    const late = missed(col(keys, 1));
    console.log(
      late.length === 0
        ? `counter in the till window: every search keystroke reached its next frame within ${FRAME_MS} ms`
        : `counter in the till window: MISSED ${FRAME_MS} ms: ${late.length} of ${keys.length} search keystrokes reached their next frame only after ${late.join(', ')} ms`,
    );
  } finally {
    await wd.deleteSession();
  }
} finally {
  await driver.stop();
  await cloud.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
