// The counter as a finger meets it, measured in the real window: every
// control of the counter and of each of its dialogs is at least 44 by 44 px;
// the toolbar keeps its two rows and the search row its room in every
// language, and a unit's line shows whole; a message, a button, a cart line
// or a dialog that appears moves nothing a cashier aims at; a dialog's
// buttons stay inside the window and in place, whatever its list holds.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  DEMO_ADMIN_ID,
  MANAGER,
  cartCount,
  clickInPage,
  dialogOpen,
  dialogText,
  openShift,
  pick,
  picture,
  press,
  register,
  registerTillBeforeWindow,
  seedWith,
  signIn,
  signInToCounterAs,
  signInToPinPadAs,
  enterPin,
  step,
  clickThroughX,
  xdotool,
  typeInto,
  useTill,
  waitFor,
  waitScreen,
} from './support.js';

// The demo business with one sale of espresso beans made through the cloud,
// so a product return reaches its form, and many sales of bread, more than
// the return's list shows at once.
const BREAD_SALES = 15;
const till = useTill({
  seed: seedWith((seed) => {
    const soldAt = new Date(Date.now() - 3600_000).toISOString();
    seed.sales = [
      {
        adminID: DEMO_ADMIN_ID,
        receiptNo: 'R-000001',
        date: soldAt,
        sales: [{ productID: 'prod-espresso', productName: 'Espresso beans 1 kg', soldAt, quantity: 2, total: 37 }],
      },
      ...Array.from({ length: BREAD_SALES }, (_, i) => {
        const at = new Date(Date.now() - (i + 2) * 3600_000).toISOString();
        return {
          adminID: DEMO_ADMIN_ID,
          receiptNo: `R-${String(i + 2).padStart(6, '0')}`,
          date: at,
          sales: [{ productID: 'prod-bread', productName: 'Village bread', soldAt: at, quantity: 1, total: 0.8 }],
        };
      }),
    ];
  }),
});

// The side of a touch target in CSS px (the style sheet's `tap`).
const TAP = 44;

// The window sizes a till meets.
const SIZES = [
  [1024, 768],
  [1280, 800],
];

// The boxes a finger aims at in the topmost dialog, else in the screen (the
// counter unless told):
// buttons, links, fields, options, and whatever the page draws as pressable
// (a pointer cursor); a checkbox or radio is pressed through its label.
// Answers the undersized ones and how many were measured.
const MEASURE = `
  const dialogs = [...document.querySelectorAll('[role=dialog]')];
  const scope = dialogs.length ? dialogs[dialogs.length - 1] : document.querySelector(arguments[1] ?? '[data-screen=counter]');
  const PRESSABLE = 'button, a[href], input, select, textarea, [role=option], [role=switch], [role=radio], [role=checkbox], [role=tab]';
  const targets = new Set();
  for (const el of scope.querySelectorAll(PRESSABLE)) {
    if (el.matches('[data-headlessui-focus-guard], input[type=hidden]')) continue;
    const label = (el.type === 'checkbox' || el.type === 'radio') && el.closest('label');
    targets.add(label || el);
  }
  for (const el of scope.querySelectorAll('*')) {
    if (getComputedStyle(el).cursor !== 'pointer' || getComputedStyle(el.parentElement).cursor === 'pointer') continue;
    if (!el.closest(PRESSABLE + ', label')) targets.add(el);
  }
  const shown = [...targets].filter((el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden');
  const name = (el) =>
    (el.getAttribute('aria-label') || el.textContent.trim() || el.getAttribute('placeholder') || el.getAttribute('title') || el.type || '').slice(0, 40);
  const small = shown
    .map((el) => ({ el, box: el.getBoundingClientRect() }))
    .filter(({ box }) => box.width < arguments[0] - 0.01 || box.height < arguments[0] - 0.01)
    .map(({ el, box }) => el.tagName.toLowerCase() + (el.getAttribute('role') ? '[' + el.getAttribute('role') + ']' : '') + ' "' + name(el) + '" ' + Math.round(box.width) + 'x' + Math.round(box.height));
  return { measured: shown.length, small };
`;

// The window's page area set to the given size.
// A window on a till registered before it opened.
async function registeredWindow() {
  const dataDir = till.driver.newDataDir();
  await registerTillBeforeWindow(dataDir, till.cloud);
  return till.driver.open(dataDir);
}

// Each window size in a registered till of its own, the cloud as seeded;
// the last picture of each kept as touch-<name>-<size>-last.
async function atEachSize(name, body) {
  for (const [width, height] of SIZES) {
    const at = `${width}x${height}`;
    await till.cloud.control('POST', 'reset');
    const wd = await registeredWindow();
    try {
      await windowSize(wd, width, height);
      await body(wd, at);
    } finally {
      await picture(wd, `touch-${name}-${at}-last`);
      await wd.deleteSession();
    }
  }
}

async function windowSize(wd, width, height) {
  await wd.call('POST', wd.s('/window/rect'), { width, height });
  await waitFor(() => wd.execute('return innerWidth === arguments[0] && innerHeight === arguments[1];', [width, height]), {
    what: `a ${width}x${height} window`,
  });
}

// Keys sent to the element that has the focus.
const ENTER = '\uE007';
const F5 = '\uE035';
async function keys(wd, text) {
  const focused = await wd.call('GET', wd.s('/element/active'));
  await wd.type(Object.values(focused)[0], text);
}

// Waits until no dialog is left (one fading out still covers the counter).
const noDialog = (wd, what) => waitFor(async () => !(await dialogOpen(wd)), { what: `${what} closed` });

// True when no transition runs and the buttons of the topmost dialog (else
// of the page) stand where they stood 100 ms before: a dialog still rising,
// or not yet started to, moves them. A dialog opened with the page (Open
// Shift) may wait a second or two in its first state before it rises.
const STILL = `
  const done = arguments[arguments.length - 1];
  if (document.getAnimations().some((a) => a instanceof CSSTransition)) return done(false);
  if (document.querySelector('[role=dialog] [data-closed], [role=dialog] [data-transition]')) return done(false);
  const boxes = () => {
    const scope = [...document.querySelectorAll('[role=dialog]')].pop() ?? document;
    return JSON.stringify([...scope.querySelectorAll('button')].map((b) => { const r = b.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; }));
  };
  const first = boxes();
  setTimeout(() => requestAnimationFrame(() => done(first === boxes())), 100);
`;
const still = (wd) => wd.executeAsync(STILL);

// Waits until one dialog is left (one fading out still takes the clicks
// aimed at the one under it), showing the text, and has settled.
const dialogShows = (wd, text) =>
  waitFor(
    async () =>
      (await wd.execute('return document.querySelectorAll("[role=dialog]").length === 1;')) &&
      ((await dialogText(wd)) ?? '').includes(text) &&
      (await still(wd)),
    { what: `a dialog showing "${text}"` },
  );

// The boxes of the screen (`css`, else the counter) or of its topmost
// dialog, each state by its name.
function measurer(wd, css) {
  const found = [];
  let measured = 0;
  return {
    async measure(state) {
      step(`measure: ${state}`);
      await picture(wd, `touch-${state.replace(/\W+/g, '-')}`);
      const answer = await wd.execute(MEASURE, css ? [TAP, css] : [TAP]);
      measured += answer.measured;
      assert.ok(answer.measured > 0, `${state}: no control found`);
      found.push(...answer.small.map((s) => `${state}: ${s}`));
    },
    report() {
      return { measured, found };
    },
  };
}

test('every control of the counter and its dialogs is at least 44 by 44 px', async () => {
  const wd = await registeredWindow();
  const m = measurer(wd);
  try {
    await windowSize(wd, 1280, 800);
    await signInToCounterAs(wd, MANAGER);
    await dialogShows(wd, 'Shift Details');
    await m.measure('open shift');
    // The dialog's first button: the start time.
    await press(wd, '[role=dialog] button');
    await wd.waitFind('[role=dialog] [role=listbox]');
    await m.measure('open shift, time picker');
    await clickInPage(wd, 'Now');
    await openShift(wd);
    await noDialog(wd, 'the open-shift dialog');
    await wd.waitFind('[data-action="history"]', 60000);

    step('the product search list');
    const search = await wd.waitFind('[data-screen="counter"] input[type="text"]');
    await wd.click(search);
    await wd.type(search, 'e');
    await wd.waitFind('tr.cursor-pointer');
    await m.measure('product search list');
    await pick(wd, 'Feature phone', 1);
    await pick(wd, 'Espresso', 2);
    await m.measure('counter with a cart');

    step('the language list');
    await wd.click(await wd.find('[data-slot="counter-toolbar"] button[data-value]'));
    await wd.waitFind('[role=option][data-value="de"]');
    await m.measure('language list');
    await wd.click(await wd.find('[role=option][data-value="en"]'));
    await waitFor(async () => !(await wd.findAll('[role=option][data-value="de"]')).length, { what: 'the language list closed' });

    for (const [button, shows, close] of [
      ['Printer settings', 'Detect printer', 'Cancel'],
      ['Till', 'Till registration', 'Close'],
      ['Instructions', 'F5', 'Close'],
      ['Shift Report', 'Total Sales', 'Cancel'],
      ['Close Shift', 'Total Sales', 'Cancel'],
      ['Cash in / out', 'Cash in', 'Cancel'],
      ['Custom item', 'Item name', 'Cancel'],
    ]) {
      step(button);
      await clickInPage(wd, button);
      await dialogShows(wd, shows);
      // Folded sections are measured open.
      await wd.execute('document.querySelectorAll("[role=dialog] details").forEach((d) => { d.open = true; });');
      await m.measure(button);
      if (button === 'Cash in / out') {
        await clickInPage(wd, 'Cash out');
        await dialogShows(wd, 'Save cash out');
        await m.measure('Cash out');
      }
      await clickInPage(wd, close);
      await noDialog(wd, button);
    }

    step('a held cart');
    await clickInPage(wd, 'Hold sale');
    await waitFor(async () => (await cartCount(wd)) === 0, { what: 'the cart held' });
    await clickInPage(wd, 'Held sales');
    await dialogShows(wd, 'Resume');
    await m.measure('held sales');
    await clickInPage(wd, 'Resume');
    await waitFor(async () => (await cartCount(wd)) === 2, { what: 'the held cart back' });
    await noDialog(wd, 'held sales');

    step('the customer picker');
    await clickInPage(wd, 'Add customer');
    await typeInto(wd, '[role=dialog] input[type=search]', 'a');
    await keys(wd, ENTER);
    await waitFor(() => wd.execute('return document.querySelectorAll("[role=dialog] li button").length > 0;'), { what: 'clients found' });
    await m.measure('customer picker');
    await press(wd, '[role=dialog] li button');
    await noDialog(wd, 'the customer picker');
    await wd.waitFind('[data-testid="customer"]');
    await m.measure('counter with a customer');

    step('the register confirmation');
    await wd.click(await wd.find('[data-screen="counter"] input[type="text"]'));
    await keys(wd, F5);
    await dialogShows(wd, 'Save sales list?');
    await m.measure('register confirmation');
    await clickInPage(wd, 'Close');
    await noDialog(wd, 'the register confirmation');

    step('logout with a cart');
    await clickInPage(wd, 'Logout');
    await dialogShows(wd, 'You have local sales');
    await m.measure('logout warning');
    await clickInPage(wd, 'Cancel');
    await noDialog(wd, 'the logout warning');

    step('the credit sale and its approval');
    await typeInto(wd, '[data-field="paid"]', '1');
    await clickInPage(wd, 'Register');
    await dialogShows(wd, 'On account');
    await m.measure('credit sale, the customer chosen');
    await wd.click(await wd.find('[role=dialog] button[aria-label="remove"]'));
    await dialogShows(wd, 'add the remaining balance');
    await m.measure('credit sale');
    await typeInto(wd, '[role=dialog] input[aria-label="Type a name for the client"]', 'Ardit');
    await clickInPage(wd, 'Yes, add');
    await dialogShows(wd, 'Confirm password');
    await m.measure('approval password');
    await clickInPage(wd, 'Cancel');
    await noDialog(wd, 'the approval');

    step('a sale, then its receipt and refund');
    const total = await wd.execute('return document.querySelector("[data-testid=total]").textContent.trim().split(" ")[0];');
    await typeInto(wd, '[data-field="paid"]', total);
    await register(wd);
    await clickInPage(wd, 'Receipts');
    await press(wd, '[role=dialog] li button');
    await wd.waitFind('[data-testid="receipt-detail"]');
    await dialogShows(wd, 'Print duplicate');
    await m.measure('receipt history');
    await clickInPage(wd, 'Refund');
    await dialogShows(wd, 'Put the items back in stock');
    await m.measure('refund');
    await clickInPage(wd, 'Close');
    await noDialog(wd, 'the refund');

    step("the day's bills and one bill");
    await clickInPage(wd, 'Shift Bills');
    await waitFor(() => wd.execute('return document.querySelectorAll("[role=dialog] li button").length > 0;'), { what: 'a bill listed' });
    await dialogShows(wd, 'Shift Report');
    await m.measure('shift bills');
    await press(wd, '[role=dialog] li button');
    await dialogShows(wd, 'Excl. VAT');
    await m.measure('one bill');
    await clickInPage(wd, 'Close');
    await dialogShows(wd, 'Shift Report');
    await clickInPage(wd, 'Close');
    await noDialog(wd, "the day's bills");

    step('a product return');
    await clickInPage(wd, 'Return');
    await typeInto(wd, '[role=dialog] input[type=search]', 'Espresso');
    await dialogShows(wd, 'Espresso beans');
    await m.measure('return: product');
    await clickInPage(wd, 'Espresso beans');
    await dialogShows(wd, 'Select the sale to return');
    await m.measure('return: sale');
    const sold = await waitFor(
      () => wd.execute('const b = [...document.querySelectorAll("[role=dialog] li button")]; if (b.length) { setTimeout(() => b[0].click(), 0); return "sale"; } return document.querySelector("[role=dialog]").innerText.includes("No sales found for this product") ? "none" : false;'),
      { what: 'the sales of the product' },
    );
    assert.equal(sold, 'sale', 'the cloud sale of the product listed');
    await dialogShows(wd, 'Stock action');
    await m.measure('return: form');
    await clickInPage(wd, 'Cancel');
    await noDialog(wd, 'the return');

    const { measured, found } = m.report();
    step(`measured ${measured} controls`);
    assert.deepEqual(found, [], `controls smaller than ${TAP}x${TAP} px:\n${found.join('\n')}`);
  } finally {
    await picture(wd, 'touch-last');
    await wd.deleteSession();
  }
});

// Before the counter: the sign-in, the branch chooser, the PIN pad with its
// error, the manager's password form and a branch change, at both sizes.
test('every control of the screens before the counter is at least 44 by 44 px at 1280x800 and 1024x768', async () => {
  const found = [];
  for (const [width, height] of [
    [1280, 800],
    [1024, 768],
  ]) {
    const at = `${width}x${height}`;
    const wd = await till.driver.open(till.driver.newDataDir());
    const m = measurer(wd, '#root');
    try {
      await windowSize(wd, width, height);
      await waitScreen(wd, 'sign-in');
      await m.measure(`${at} sign-in`);
      // The owner's account: two branches, so the chooser and the branch button show.
      await signIn(wd, 'demo@marlune.test', 'Marlune-demo-1');
      await waitScreen(wd, 'till-login');
      await dialogShows(wd, 'Prizren');
      await m.measure(`${at} branch chooser`);
      await clickInPage(wd, 'Prishtin');
      await noDialog(wd, 'the branch chooser');
      await waitFor(() => wd.execute('return !document.querySelector("[data-screen=till-login] [aria-busy=true]");'), { what: 'the staff loaded' });
      await m.measure(`${at} PIN pad`);

      step('a wrong PIN');
      for (let i = 1; i <= 5; i += 1) {
        await press(wd, '[data-pad="1"]');
        await waitFor(() => wd.execute('return document.querySelector("[data-testid=pin-digits]").textContent.replace(/_/g, "").length >= arguments[0];', [i]), {
          what: `PIN digit ${i}`,
        });
      }
      await dialogShows(wd, 'Incorrect password');
      await m.measure(`${at} PIN error`);
      await clickInPage(wd, 'Close');
      await noDialog(wd, 'the PIN error');

      step("the manager's password");
      await clickInPage(wd, 'Manager / admin (password)');
      await wd.waitFind('#account-password');
      await m.measure(`${at} password`);

      step('a branch change asks for the password');
      await clickInPage(wd, 'Prishtin');
      await dialogShows(wd, 'Prizren');
      await clickInPage(wd, 'Prizren');
      await wd.waitFind('[role=dialog] input[type=password]');
      await dialogShows(wd, 'Prizren');
      await m.measure(`${at} branch change`);
      await clickInPage(wd, 'Close');
      await noDialog(wd, 'the branch change');
      found.push(...m.report().found);
    } finally {
      await picture(wd, `touch-before-counter-${at}`);
      await wd.deleteSession();
    }
  }
  assert.deepEqual(found, [], `controls smaller than ${TAP}x${TAP} px:\n${found.join('\n')}`);
});

const LANGUAGES = ['en', 'sq', 'de', 'fi', 'fr', 'it', 'es'];

// The language chosen in the toolbar's list, as a cashier does.
async function chooseLanguage(wd, code) {
  await wd.click(await wd.find('[data-slot="counter-toolbar"] button[data-value]'));
  await wd.click(await wd.waitFind(`[role=option][data-value="${code}"]`));
  await waitFor(() => wd.execute('return document.querySelector(\'[data-slot="counter-toolbar"] button[data-value]\').dataset.value === arguments[0] && !document.querySelector("[role=option]");', [code]), {
    what: `the counter in ${code}`,
  });
}

// The toolbar's rows (buttons whose middles line up), its height, where the
// counter below it and the cart start, the search row's boxes, the labels
// and headings cut short, and the cart's unit line with whether it shows whole.
const TOOLBAR = `
  const bar = document.querySelector('[data-slot="counter-toolbar"]');
  const buttons = [...bar.querySelectorAll('button')];
  const middles = buttons.map((b) => { const r = b.getBoundingClientRect(); return (r.top + r.bottom) / 2; }).sort((a, b) => a - b);
  const rows = middles.filter((m, i) => i === 0 || m - middles[i - 1] > 8).length;
  const counter = document.querySelector('[data-screen="counter"]');
  const search = counter.querySelector('input[type="text"]');
  const row = ['custom-item', 'hold', 'held', 'history', 'return'].map((a) => counter.querySelector('[data-action="' + a + '"]'));
  const cut = [...buttons, ...row, ...counter.querySelectorAll('th')]
    .filter((b) => b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1 || b.getBoundingClientRect().right > b.parentElement.getBoundingClientRect().right + 0.5)
    .map((b) => b.textContent.trim());
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round).join(','); };
  // Whole: nothing of it hidden in its box, its cell or the window.
  const unit = document.querySelector('[data-testid="unit-line"]');
  const u = unit?.getBoundingClientRect();
  const cell = unit?.closest('td').getBoundingClientRect();
  const whole = !!unit && unit.scrollWidth <= unit.clientWidth && unit.scrollHeight <= unit.clientHeight && u.right <= cell.right + 0.5 && u.right <= innerWidth && document.documentElement.scrollWidth <= innerWidth;
  return {
    rows,
    height: Math.round(bar.getBoundingClientRect().height),
    counterTop: Math.round(search.getBoundingClientRect().top),
    cartTop: Math.round(counter.querySelector('table').getBoundingClientRect().top),
    searchRow: [search, ...row].map(box),
    cut,
    unit: unit?.textContent ?? null,
    unitWhole: whole,
  };
`;

test('at 1024x768 and 1280x800 the toolbar keeps its two rows and the search row its room in every language, a held sale moves nothing, and a unit line shows whole', async () => {
  const cartTops = {};
  // Every button of the search row: Receipts on a registered till, Return for a manager.
  await atEachSize('toolbar', async (wd, at) => {
    await signInToCounterAs(wd, MANAGER);
    await openShift(wd);
    await noDialog(wd, 'the open-shift dialog');
    await wd.waitFind('[data-action="history"]', 60000);
    await wd.waitFind('[data-action="return"]');
    await pick(wd, 'Feature phone', 1);
    await waitFor(() => still(wd), { what: 'the counter still' });
    const before = await wd.execute(TOOLBAR);

    step(`${at}: a held sale`);
    await clickInPage(wd, 'Hold sale');
    await waitFor(async () => (await cartCount(wd)) === 0, { what: 'the cart held' });
    await pick(wd, 'Feature phone', 1);
    await waitFor(async () => /\(1\)/.test(await wd.execute('return document.querySelector("[data-action=held]").textContent;')) && (await still(wd)), {
      what: 'one held sale counted',
    });
    await picture(wd, `touch-${at}-held`);
    const held = await wd.execute(TOOLBAR);
    assert.deepEqual(held.searchRow, before.searchRow, `${at}: the search box and its buttons with a held sale counted`);
    assert.equal(held.cartTop, before.cartTop, `${at}: the cart's top with a held sale counted`);

    const shown = {};
    for (const code of LANGUAGES) {
      await chooseLanguage(wd, code);
      await picture(wd, `touch-${at}-toolbar-${code}`);
      shown[code] = await wd.execute(TOOLBAR);
    }
    const en = shown.en;
    const layout = (m) => ({ rows: m.rows, height: m.height, counterTop: m.counterTop, cartTop: m.cartTop, cut: m.cut, unitWhole: m.unitWhole });
    const expected = Object.fromEntries(LANGUAGES.map((code) => [code, { rows: 2, height: en.height, counterTop: en.counterTop, cartTop: en.cartTop, cut: [], unitWhole: true }]));
    const seen = Object.fromEntries(LANGUAGES.map((code) => [code, layout(shown[code])]));
    assert.deepEqual(seen, expected, `${at}: the toolbar, the search row and the cart in every language`);
    assert.match(en.unit, /^IMEI-\d+ · Black$/);
    cartTops[at] = before.cartTop;
  });
  // The search row's second line is there from the start, whatever fits beside the box.
  assert.equal(new Set(Object.values(cartTops)).size, 1, `the cart starts at one height at both sizes: ${JSON.stringify(cartTops)}`);
});

// The boxes a cashier aims at: the cart's headings and fields, the payment
// column's fields and the topmost dialog's buttons.
const AIMED = `
  const dialogs = [...document.querySelectorAll('[role=dialog]')];
  const scope = dialogs.length ? dialogs[dialogs.length - 1] : document.querySelector('[data-screen="counter"]');
  const css = dialogs.length ? 'button' : 'th, [data-testid="cart"] input, [data-testid="cart"] button, [data-testid="line-total"], aside input, aside button';
  return [...scope.querySelectorAll(css)].map((e, i) => {
    const r = e.getBoundingClientRect();
    return i + ' ' + (e.getAttribute('aria-label') || e.tagName.toLowerCase()) + ' ' + [r.left, r.top, r.width, r.height].map(Math.round).join(',');
  });
`;

test('nothing moves when a field refuses what is typed or the receipt history shows a message', async () => {
  const wd = await registeredWindow();
  try {
    await windowSize(wd, 1024, 768);
    await signInToCounterAs(wd, MANAGER);
    await openShift(wd);
    await noDialog(wd, 'the open-shift dialog');
    await wd.waitFind('[data-action="history"]', 60000);

    step('a cart field refuses a discount of 150 %');
    await pick(wd, 'Espresso', 1);
    await register(wd);
    await pick(wd, 'Feature phone', 1);
    await pick(wd, 'Village bread', 2);
    await waitFor(() => still(wd), { what: 'the counter still' });
    const before = await wd.execute(AIMED);
    const discount = await wd.find('[data-testid="cart"] tr[data-line] input[aria-label="discount"]');
    await wd.click(discount);
    await wd.execute('document.activeElement.select();');
    await wd.type(discount, '150');
    await waitFor(async () => (await wd.execute('return !!document.querySelector(\'[data-testid="cart"] [role=status]\');')) && (await still(wd)), {
      what: 'the refusal under the field',
    });
    await picture(wd, 'touch-refused');
    assert.deepEqual(await wd.execute(AIMED), before, 'the cart and payment boxes with the refusal shown');

    step("the receipt history's message");
    // Left, the refused discount gives way to what the line held: no sale goes while it shows.
    await wd.execute('document.activeElement.blur();');
    await register(wd);
    await clickInPage(wd, 'Receipts');
    const chooseReceipt = (n) => press(wd, `[role=dialog] li:nth-child(${n + 1}) button`);
    await chooseReceipt(0);
    await wd.waitFind('[data-testid="receipt-detail"]');
    await dialogShows(wd, 'Print duplicate');
    const buttons = await wd.execute(AIMED);
    await clickInPage(wd, 'Print duplicate');
    await waitFor(async () => (await wd.execute('return !!document.querySelector("[role=dialog] [role=alert], [role=dialog] [role=status]");')) && (await still(wd)), {
      what: 'the message',
    });
    await picture(wd, 'touch-history-message');
    assert.deepEqual(await wd.execute(AIMED), buttons, 'the buttons with the message shown');
    await chooseReceipt(1);
    await dialogShows(wd, 'Espresso beans 1 kg ×');
    assert.deepEqual(await wd.execute(AIMED), buttons, 'the buttons with another receipt shown');
  } finally {
    await picture(wd, 'touch-jumps-last');
    await wd.deleteSession();
  }
});

// The boxes of the topmost dialog's buttons and fields, by place in the
// dialog, their texts aside (Save cash in becomes Save cash out); of the
// reason chips only the first, as the two types have as many as they have.
const DIALOG_BOXES = `
  const dialog = [...document.querySelectorAll('[role=dialog]')].pop();
  const chips = [...dialog.querySelectorAll('[aria-pressed]')];
  return [...dialog.querySelectorAll('button, input')]
    .filter((e) => (!chips.includes(e) || e === chips[0]) && !e.closest('[data-picker]'))
    .map((e, i) => {
      const r = e.getBoundingClientRect();
      return i + ' ' + e.tagName.toLowerCase() + ' ' + [r.left, r.top, r.width, r.height].map(Math.round).join(',');
    });
`;

// Register and Clear cart, where they stand (or that one is not there).
const REGISTER = `
  return ['register', 'clear-cart'].map((a) => {
    const e = document.querySelector('[data-action="' + a + '"]');
    const r = e && e.getBoundingClientRect();
    return a + ' ' + (r ? [r.left, r.top, r.width, r.height].map(Math.round).join(',') : 'none');
  });
`;

// Waits until the topmost dialog shows a refusal and has settled.
const refusalShown = (wd, what) =>
  waitFor(async () => (await wd.execute('return !!document.querySelector("[role=dialog] [role=alert]");')) && (await still(wd)), { what });

// From the PIN on, an entry whenever it changes: whether Shift Details shows
// (its title drawn at half its opacity or more), and, once the counter is
// there, the boxes under it that a cashier aims at next; with the number of
// frames since the last change.
const WATCH_LOGIN = `
  const box = (e) => { const r = e?.getBoundingClientRect(); return r ? [r.left, r.top, r.width, r.height].map(Math.round).join(',') : 'none'; };
  const counter = () => document.querySelector('[data-screen=counter]')
    ? ['input[type=text]', '[data-action=custom-item]', '[data-action=hold]', '[data-action=held]', 'table']
        .map((css) => css + ' ' + box(document.querySelector('[data-screen=counter] ' + css))).join('; ')
    : null;
  const shows = () => {
    const title = [...document.querySelectorAll('[role=dialog] h3')].find((h) => h.textContent.includes('Shift Details'));
    let opacity = title ? 1 : 0;
    for (let e = title; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    return opacity >= 0.5;
  };
  const log = (window.__login = { seen: [], frames: 0 });
  const sample = (frame) => {
    const now = { shows: shows(), counter: counter() };
    const last = log.seen.at(-1);
    if (!last || last.shows !== now.shows || last.counter !== now.counter) {
      log.seen.push(now);
      log.frames = 0;
    } else if (frame) log.frames += 1;
  };
  new MutationObserver(() => sample(false)).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const frame = () => { sample(true); requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
`;

// The headings of the cart and the boxes of its first line.
const FIRST_LINE = `
  return [...document.querySelectorAll('th, [data-testid="cart"] tr:first-child :is(input, button, [data-testid="line-total"])')].map((e) => {
    const r = e.getBoundingClientRect();
    return (e.getAttribute('aria-label') || e.textContent.trim() || e.dataset.testid) + ' ' + [r.left, r.top, r.width, r.height].map(Math.round).join(',');
  });
`;

test('nothing a cashier aims at moves as Open Shift comes after the PIN, in Open Shift, as the cart and the payment fill in, or in Cash in / out', async () => {
  // Each size with its units unsold.
  await atEachSize('still', async (wd, at) => {
    await signInToPinPadAs(wd, MANAGER);

    step(`${at}: Open Shift after the PIN`);
    await wd.execute(WATCH_LOGIN);
    await enterPin(wd);
    // Settled: the buttons that come with the session and the till's
    // registration there, and nothing changed for half a second's frames.
    await waitFor(
      async () =>
        (await wd.execute('return !!document.querySelector("[data-action=history]") && !!document.querySelector("[data-action=return]") && window.__login.seen.at(-1).shows && window.__login.frames >= 30;')) &&
        (await still(wd)),
      { what: 'Shift Details settled over the counter' },
    );
    await picture(wd, `touch-${at}-after-pin`);
    const { seen } = await wd.execute('return window.__login;');
    const shown = seen.map((s) => s.shows).filter((s, i, all) => i === 0 || s !== all[i - 1]);
    assert.deepEqual(shown, [false, true], `${at}: Shift Details shown, gone and back after the PIN`);
    const counters = [...new Set(seen.map((s) => s.counter).filter(Boolean))];
    assert.deepEqual(counters.slice(1), [], `${at}: the counter moved under Shift Details:\n${counters.join('\n')}`);

    step(`${at}: Open Shift: each time picker open, no end time, then a refused amount`);
    await dialogShows(wd, 'Shift Details');
    const shift = await wd.execute(DIALOG_BOXES);
    for (const which of [0, 1]) {
      const toggle = async (open) => {
        await wd.execute('document.querySelectorAll("[role=dialog] button[aria-expanded]")[arguments[0]].click();', [which]);
        await waitFor(async () => (await wd.execute('return !!document.querySelector("[data-picker]");')) === open && (await still(wd)), {
          what: `time picker ${which} ${open ? 'open' : 'shut'}`,
        });
      };
      await toggle(true);
      await picture(wd, `touch-${at}-open-shift-picker-${which}`);
      assert.deepEqual(await wd.execute(DIALOG_BOXES), shift, `${at}: Open Shift with time picker ${which} open`);
      await toggle(false);
    }
    await wd.execute('setTimeout(() => document.querySelector(\'input[role="switch"]\').click(), 0);');
    await waitFor(async () => (await wd.execute('return document.querySelector(\'input[role="switch"]\').checked;')) && (await still(wd)), {
      what: 'no end time',
    });
    await picture(wd, `touch-${at}-open-shift-no-end-time`);
    assert.deepEqual(await wd.execute(DIALOG_BOXES), shift, `${at}: Open Shift with no end time`);
    const cash = '[role=dialog] input[type=text]';
    await typeInto(wd, cash, '-5');
    await clickInPage(wd, 'Open Shift');
    await refusalShown(wd, "Open Shift's refusal");
    await picture(wd, `touch-${at}-open-shift-refused`);
    assert.deepEqual(await wd.execute(DIALOG_BOXES), shift, `${at}: Open Shift with its refusal`);
    await typeInto(wd, cash, '20');
    await openShift(wd);
    await noDialog(wd, 'the open-shift dialog');
    await wd.waitFind('[data-action="history"]', 60000);

    step(`${at}: the cart as lines with longer names come`);
    await waitFor(() => still(wd), { what: 'the counter still' });
    const empty = await wd.execute(REGISTER);
    await pick(wd, 'Village bread', 1);
    await waitFor(() => still(wd), { what: 'the counter still with one line' });
    const firstLine = await wd.execute(FIRST_LINE);
    await pick(wd, 'Espresso', 2);
    await pick(wd, 'Feature phone', 3);
    await waitFor(() => still(wd), { what: 'the counter still with a cart' });
    await picture(wd, `touch-${at}-cart`);
    assert.deepEqual(await wd.execute(FIRST_LINE), firstLine, `${at}: the cart's headings and first line with longer names below`);

    step(`${at}: the payment column as the payment fills in`);
    assert.deepEqual(await wd.execute(REGISTER), empty, `${at}: Register and Clear cart with a cart`);
    const cart = await wd.execute(AIMED);
    for (const [what, field, value] of [
      ['a card amount', 'card', '1'],
      ['an order discount', 'order-discount', '1'],
      ['the change', 'amount-given', '100'],
    ]) {
      step(what);
      await typeInto(wd, `[data-field="${field}"]`, value);
      await waitFor(() => still(wd), { what: `the counter still with ${what}` });
      await picture(wd, `touch-${at}-payment-${field}`);
      assert.deepEqual(await wd.execute(AIMED), cart, `${at}: the cart and payment boxes with ${what}`);
    }
    await register(wd);
    await waitFor(() => still(wd), { what: 'the counter still after the sale' });
    await picture(wd, `touch-${at}-payment-after-sale`);
    assert.deepEqual(await wd.execute(REGISTER), empty, `${at}: Register and Clear cart with the last change shown`);

    step(`${at}: Cash in / out`);
    await clickInPage(wd, 'Cash in / out');
    await dialogShows(wd, 'Save cash in');
    const cashIn = await wd.execute(DIALOG_BOXES);
    await clickInPage(wd, 'Cash out');
    await dialogShows(wd, 'Save cash out');
    await picture(wd, `touch-${at}-cash-out`);
    assert.deepEqual(await wd.execute(DIALOG_BOXES), cashIn, `${at}: Cash out chosen`);
    await clickInPage(wd, 'Save cash out');
    await refusalShown(wd, "the cash dialog's refusal");
    await picture(wd, `touch-${at}-cash-out-refused`);
    assert.deepEqual(await wd.execute(DIALOG_BOXES), cashIn, `${at}: Cash out with its refusal`);
    await typeInto(wd, '[role=dialog] input[aria-label^="Amount"]', '5');
    const listed = () => wd.execute('return document.querySelectorAll("[role=dialog] li").length;');
    // The opening float of 20.00 is listed first.
    await waitFor(async () => (await listed()) === 1, { what: 'the opening float listed' });
    await clickInPage(wd, 'Save cash out');
    await waitFor(async () => (await listed()) === 2 && (await still(wd)), { what: 'the cash out listed' });
    await picture(wd, `touch-${at}-cash-out-saved`);
    assert.deepEqual(await wd.execute(DIALOG_BOXES), cashIn, `${at}: Cash out saved and listed`);
    await clickInPage(wd, 'Cancel');
    await noDialog(wd, 'the cash dialog');
  });
});

// True when nothing of the counter outside a dialog is over the topmost
// dialog's buttons: the page's topmost box at each button's middle is that button's.
const DIALOG_UNCOVERED = `
  const dialog = [...document.querySelectorAll('[role=dialog]')].pop();
  return [...dialog.querySelectorAll('button')].filter((b) => b.getClientRects().length).every((b) => {
    const r = b.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !top || b.contains(top) || !top.closest('[data-screen]');
  });
`;
// How far the page is scrolled, and the boxes a cashier aims at.
const PLACED = `return { scrolled: [scrollX, scrollY, document.scrollingElement.scrollTop], aimed: (() => { ${AIMED} })() };`;
// What a cashier aims at on the counter that the refusal covers (at the middle or a corner).
const UNDER_REFUSAL = `
  const alert = document.querySelector('[data-screen=counter] > [role=alert]');
  const aimed = document.querySelectorAll('[data-screen=counter] input, [data-screen=counter] button');
  return [...aimed].filter((e) => !alert.contains(e) && e.getClientRects().length).filter((e) => {
    const r = e.getBoundingClientRect();
    return [[r.left + r.width / 2, r.top + r.height / 2], [r.left + 1, r.top + 1], [r.right - 1, r.bottom - 1], [r.left + 1, r.bottom - 1], [r.right - 1, r.top + 1]]
      .some(([x, y]) => alert.contains(document.elementFromPoint(x, y)));
  }).map((e) => e.getAttribute('aria-label') || e.textContent.trim() || e.dataset.field || e.tagName);
`;
const counterMessage = (wd) => wd.execute('const a = document.querySelector("[data-screen=counter] > [role=alert]"); return a ? a.textContent : null;');

test('a refusal moves nothing, covers nothing a cashier aims at nor a dialog, and goes once its sale is sold; a customer chosen leaves the product list shut', async () => {
  const wd = await till.driver.open(till.driver.newDataDir());
  try {
    await windowSize(wd, 1024, 768);
    await signInToCounterAs(wd, MANAGER);
    await openShift(wd);
    await noDialog(wd, 'the open-shift dialog');

    step('an amount given below the cash due');
    await pick(wd, 'Espresso', 1);
    await typeInto(wd, '[data-field="amount-given"]', '1');
    // The product list goes with the search box's focus.
    await waitFor(async () => (await wd.execute('return document.querySelector(\'[data-screen="counter"] input[type="text"]\').getAttribute("aria-expanded") === "false";')) && (await still(wd)), {
      what: 'the counter still, the product list shut',
    });
    const counter = await wd.execute(PLACED);
    await clickThroughX(wd, '[data-action="register"]');
    await waitFor(async () => /missing: the amount given is below the cash due/.test((await counterMessage(wd)) ?? ''), { what: 'the refusal' });
    await waitFor(() => still(wd), { what: 'the counter still with the refusal' });
    await picture(wd, 'touch-refusal-placed');
    assert.deepEqual(await wd.execute(PLACED), counter, 'the counter where it stood, the refusal shown');
    assert.deepEqual(await wd.execute(UNDER_REFUSAL), [], 'what the refusal covers');

    step('the till dialog over it');
    await clickInPage(wd, 'Till');
    await dialogShows(wd, 'Till registration');
    await picture(wd, 'touch-message-under-till');
    assert.equal(await counterMessage(wd), null, 'the refusal hidden while the dialog is open');
    assert.ok(await wd.execute(DIALOG_UNCOVERED), "the dialog's buttons uncovered");
    await clickInPage(wd, 'Close');
    await noDialog(wd, 'the till dialog');
    assert.match((await counterMessage(wd)) ?? '', /missing/, 'the refusal back once the dialog is gone');

    step('the corrected sale');
    await typeInto(wd, '[data-field="amount-given"]', '100');
    await register(wd);
    await waitFor(async () => (await counterMessage(wd)) === null, { what: 'the refusal gone with its sale' });

    // The list shut, and staying shut a moment after the picker went.
    const listShut = async () =>
      waitFor(
        async () =>
          (await wd.execute('return !document.querySelector("[role=dialog]") && !!document.querySelector("[data-testid=customer]");')) &&
          (await still(wd)) &&
          (await wd.execute('const s = document.querySelector(\'[data-screen="counter"] input[type="text"]\'); return document.activeElement === s && s.getAttribute("aria-expanded") === "false" && !document.querySelector("tr.cursor-pointer");')),
        { what: 'the customer taken, the focus in the shut search box' },
      );
    const pickerShows = async () => {
      await clickInPage(wd, 'Add customer');
      await typeInto(wd, '[role=dialog] input[type=search]', 'a');
      xdotool('key', 'Return');
      await waitFor(() => wd.execute('return document.querySelectorAll("[role=dialog] li button").length > 0;'), { what: 'clients found' });
      await still(wd);
    };
    step('a customer taken by Enter');
    await pick(wd, 'Espresso', 1);
    await pickerShows();
    xdotool('key', '--delay', 150, 'Down', 'Return');
    await listShut();
    await picture(wd, 'touch-customer-by-enter');

    step('a customer taken by a click');
    await press(wd, '[data-testid="customer"] button');
    await wd.waitFind('[data-action="add-customer"]');
    await pickerShows();
    await clickThroughX(wd, '[role=dialog] li:first-child button');
    await listShut();
    await picture(wd, 'touch-customer-by-click');
  } finally {
    await picture(wd, 'touch-message-last');
    await wd.deleteSession();
  }
});

// Every button of the topmost dialog outside its lists, whole inside the
// window; and whether a list of the dialog scrolls.
const IN_REACH = `
  const dialog = [...document.querySelectorAll('[role=dialog]')].pop();
  const out = [...dialog.querySelectorAll('button')]
    .filter((b) => !b.closest('ul') && b.getClientRects().length)
    .filter((b) => { const r = b.getBoundingClientRect(); return r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth; })
    .map((b) => b.textContent.trim() + ' ' + JSON.stringify(b.getBoundingClientRect()));
  const listScrolls = [...dialog.querySelectorAll('ul')].some((u) => u.scrollHeight > u.clientHeight + 1);
  return { out, listScrolls };
`;

// True when the topmost dialog's success shows whole: inside the window and
// inside every box of the dialog that scrolls it.
const SUCCESS_WHOLE = `
  const box = [...document.querySelectorAll('[role=dialog]')].pop().querySelector('[role=status]');
  const r = box.getBoundingClientRect();
  const inside = (o) => r.top >= o.top - 0.5 && r.bottom <= o.bottom + 0.5;
  if (!inside({ top: 0, bottom: innerHeight })) return false;
  for (let e = box.parentElement; e; e = e.parentElement) {
    if (e.scrollHeight > e.clientHeight + 1 && getComputedStyle(e).overflowY !== 'visible' && !inside(e.getBoundingClientRect())) return false;
  }
  return true;
`;

// Where the topmost dialog's Cancel stands: the footer a cashier aims at
// whatever step the dialog is in.
const FOOTER = `
  const dialog = [...document.querySelectorAll('[role=dialog]')].pop();
  const r = [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Cancel').getBoundingClientRect();
  return [r.left, r.top, r.width, r.height].map(Math.round).join(',');
`;

// Waits until the topmost dialog shows its success and has settled.
const successShown = (wd, what) =>
  waitFor(async () => (await wd.execute('return !!document.querySelector("[role=dialog] [role=status]");')) && (await still(wd)), { timeoutMs: 60000, what });

test('every footer in reach and still: a return of a product sold many times, and the successes of a return and a refund', async () => {
  // Each size with every bread sale still to return.
  await atEachSize('footers', async (wd, at) => {
    await signInToCounterAs(wd, MANAGER);
    await openShift(wd);
    await noDialog(wd, 'the open-shift dialog');
    await wd.waitFind('[data-action="history"]', 60000);

    step(`${at}: the return of a product sold many times`);
    await clickInPage(wd, 'Return');
    await typeInto(wd, '[role=dialog] input[type=search]', 'Village');
    await dialogShows(wd, 'Village bread');
    const footer = await wd.execute(FOOTER);
    await clickInPage(wd, 'Village bread');
    await waitFor(
      async () => (await wd.execute('return document.querySelectorAll("[role=dialog] li button").length;')) === BREAD_SALES && (await still(wd)),
      { what: 'the sales of the bread' },
    );
    await picture(wd, `touch-${at}-return-sales`);
    assert.deepEqual(await wd.execute(IN_REACH), { out: [], listScrolls: true }, `${at}: the return's sales`);
    assert.deepEqual(await wd.execute(FOOTER), footer, `${at}: the return's footer with the sales listed`);
    await press(wd, '[role=dialog] li button');
    await dialogShows(wd, 'Stock action');
    await picture(wd, `touch-${at}-return-form`);
    assert.deepEqual((await wd.execute(IN_REACH)).out, [], `${at}: the return's form`);
    assert.deepEqual(await wd.execute(FOOTER), footer, `${at}: the return's footer with its form`);
    const form = await wd.execute(DIALOG_BOXES);
    await clickInPage(wd, 'Submit');
    await successShown(wd, 'the return recorded');
    await picture(wd, `touch-${at}-return-recorded`);
    assert.deepEqual(await wd.execute(DIALOG_BOXES), form, `${at}: the return's buttons with its success`);
    assert.ok(await wd.execute(SUCCESS_WHOLE), `${at}: the return's success shows whole`);
    // It closes by itself.
    await noDialog(wd, 'the return');

    step(`${at}: a refund`);
    await pick(wd, 'Espresso', 1);
    await register(wd);
    await clickInPage(wd, 'Receipts');
    await press(wd, '[role=dialog] li button');
    await wd.waitFind('[data-testid="receipt-detail"]');
    await dialogShows(wd, 'Print duplicate');
    await clickInPage(wd, 'Refund');
    await dialogShows(wd, 'Put the items back in stock');
    await typeInto(wd, '[role=dialog] input[aria-label="Espresso beans 1 kg"]', '1');
    await typeInto(wd, '[role=dialog] input[aria-label="Reason"]', 'Damaged');
    await typeInto(wd, '[role=dialog] input[aria-label="Password"]', MANAGER.password);
    await waitFor(() => still(wd), { what: 'the refund filled in' });
    // Heights only: the confirm's amount (Refund 0.00 once refunded) sets its width.
    const heights = async () => (await wd.execute(DIALOG_BOXES)).map((box) => box.replace(/ \d+,(\d+),\d+,(\d+)$/, ' $1,$2'));
    const refund = await heights();
    assert.deepEqual((await wd.execute(IN_REACH)).out, [], `${at}: the refund`);
    await clickInPage(wd, 'Refund ');
    await successShown(wd, 'the credit note');
    await picture(wd, `touch-${at}-refunded`);
    assert.deepEqual(await heights(), refund, `${at}: the refund's buttons and fields with its success`);
    assert.ok(await wd.execute(SUCCESS_WHOLE), `${at}: the refund's success shows whole`);
  });
});
