// Register double-clicked through the X server, the two presses 15 ms apart,
// five times on each road: on a registered till (the journal), on one that
// is not (the cloud), and with a manager's approval (its Confirm
// double-clicked too), every double click is one sale, one receipt and one
// addition to the shift. On the cloud road also: an amount given below the
// cash due refused (at 1024x768), and "Save cash in" double-clicked saving once.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  DEMO_ADMIN_ID,
  cartCount,
  clickButton,
  clickThroughX,
  dialogText,
  fiscal,
  openShift,
  pick,
  picture,
  registerTillBeforeWindow,
  signInToCounter,
  startReceiptPrinter,
  step,
  typeInDialog,
  useReceiptPrinterAt,
  useTill,
  waitFor,
  waitScreen,
  xdotool,
} from './support.js';

const till = useTill();

// Espresso beans 1 kg at 18.50, five times.
const SALES = 5;
const AMOUNT_GIVEN = '[data-field="amount-given"]';
const TOTAL = '92.50';

async function doubleClickFiveSales(wd, printer, sales, { approved = false, before = 0 } = {}) {
  for (let n = before + 1; n <= before + SALES; n += 1) {
    step(`double click ${n}`);
    await pick(wd, 'Espresso', 1);
    if (approved) await typePaid(wd, '10');
    await clickThroughX(wd, '[data-action="register"]', { clicks: 2, gapMs: 15 });
    if (approved) await approveWithoutDebt(wd);
    await waitFor(async () => (await cartCount(wd)) === 0, { what: `sale ${n} registered` });
    await printer.job(n);
    assert.equal(await sales(), n, `the sales after double click ${n}`);
  }
}

async function typePaid(wd, value) {
  const css = '[data-field="paid"]';
  await wd.click(await wd.find(css));
  await wd.execute('document.querySelector(arguments[0]).select();', [css]);
  await wd.type(await wd.find(css), value);
  await waitFor(() => wd.execute('return document.querySelector(arguments[0]).value === arguments[1];', [css, value]), { what: `paid ${value}` });
}

// The rest not added to the debts: the owner's password, Confirm double-clicked.
async function approveWithoutDebt(wd) {
  await waitFor(async () => ((await dialogText(wd)) ?? '').includes('add the remaining balance'), { what: 'the credit-sale dialog' });
  await clickButton(wd, "Don't add");
  await typeInDialog(wd, 'Password', 'Marlune-demo-1');
  await doubleClickInDialog(wd, 'Confirm');
}

// A settled dialog's enabled button, double-clicked through the X server.
async function doubleClickInDialog(wd, text) {
  await waitFor(
    () =>
      wd.execute(
        `document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
         const d = [...document.querySelectorAll('[role=dialog]')].pop();
         const b = d && !d.querySelector('[data-transition]') && [...d.querySelectorAll('button')].find((b) => !b.disabled && b.textContent.includes(arguments[0]));
         if (!b) return false;
         b.setAttribute('data-e2e', 'target');
         return true;`,
        [text],
      ),
    { what: `"${text}" ready` },
  );
  await clickThroughX(wd, '[data-e2e="target"]', { clicks: 2, gapMs: 15 });
}

// The shift report, once its figures are read.
async function shiftReport(wd, shows, road) {
  await clickButton(wd, 'Shift Report');
  await waitFor(async () => shows.test((await dialogText(wd)) ?? ''), { what: `the shift report showing ${shows}` }).catch(async (e) => {
    throw new Error(`${e.message}; it shows: ${await dialogText(wd)}`, { cause: e });
  });
  await waitFor(() => wd.execute('const d = document.querySelector("[role=dialog]"); return !!d && !d.querySelector("[data-transition]");'), { what: 'the report settled' });
  await picture(wd, `presses-${road}-shift-report`);
}

async function counterWithPrinter(wd) {
  const printer = await startReceiptPrinter();
  try {
    await waitScreen(wd, 'sign-in');
    await useReceiptPrinterAt(wd, printer.port);
    await signInToCounter(wd);
  } catch (e) {
    await printer.close();
    throw e;
  }
  return printer;
}

test('the journal: five double clicks, five tickets, five receipts, five sales in the shift', async () => {
  const dataDir = till.driver.newDataDir();
  await registerTillBeforeWindow(dataDir, till.cloud);
  const wd = await till.driver.open(dataDir);
  let printer;
  try {
    printer = await counterWithPrinter(wd);
    await wd.waitFind('[data-action="history"]', 60000);
    await openShift(wd);
    const tickets = () => fiscal(dataDir, 'fiscal_list_receipts', { adminId: DEMO_ADMIN_ID, limit: 50 }).length;
    await doubleClickFiveSales(wd, printer, tickets);
    await shiftReport(wd, new RegExp(`Total Sales\\s+${TOTAL}[\\s\\S]*Tickets \\(${SALES}\\)\\s+${TOTAL}`), 'journal');
    assert.equal(tickets(), SALES);
    assert.equal(printer.jobs.length, SALES);
  } finally {
    await picture(wd, 'presses-journal-last');
    await wd.deleteSession();
    await printer?.close();
  }
});

test('the cloud: ten double clicks, five with an approval, are ten sales, receipts and shift additions; a short amount given is refused; a cash in is saved once', async () => {
  const wd = await till.driver.open(till.driver.newDataDir());
  let printer;
  try {
    printer = await counterWithPrinter(wd);
    await openShift(wd);
    const atCloud = async () => ((await till.cloud.control('GET', 'state')).sales ?? []).length;
    await doubleClickFiveSales(wd, printer, atCloud);
    // 10.00 paid of each 18.50 the rest given: the shift counts the sales whole.
    await doubleClickFiveSales(wd, printer, atCloud, { approved: true, before: SALES });

    step('an amount given below the cash due, at 1024x768');
    await wd.call('POST', wd.s('/window/rect'), { width: 1024, height: 768 });
    await pick(wd, 'Espresso', 1);
    await wd.click(await wd.find(AMOUNT_GIVEN));
    await wd.execute('document.querySelector(arguments[0]).select();', [AMOUNT_GIVEN]);
    xdotool('type', '--delay', 150, '10');
    await waitFor(() => wd.execute('return document.querySelector(arguments[0]).value === "10";', [AMOUNT_GIVEN]), { what: '10 given' });
    await clickThroughX(wd, '[data-action="register"]');
    const refusal = await waitFor(() => wd.execute('const a = document.querySelector("[role=alert]"); return a ? a.textContent : null;'), { what: 'the refusal' });
    assert.match(refusal, /8\.50 missing: the amount given is below the cash due \(18\.50\)\./);
    assert.ok(await wd.execute('return document.activeElement === document.querySelector(arguments[0]);', [AMOUNT_GIVEN]), 'the focus in the amount given');
    await picture(wd, 'presses-amount-given-short');
    assert.equal(await cartCount(wd), 1);
    assert.equal(await atCloud(), 2 * SALES);
    await clickButton(wd, 'Clear cart');
    await wd.call('POST', wd.s('/window/rect'), { width: 1280, height: 800 });

    step('Save cash in double-clicked');
    await clickButton(wd, 'Cash in / out');
    await typeInDialog(wd, 'Amount (EUR)', '20');
    await doubleClickInDialog(wd, 'Save cash in');
    const cashIn = async () => (((await till.cloud.control('GET', 'state')).shifts ?? []).flatMap((sh) => sh.cashMovements ?? [])).length;
    await waitFor(async () => (await cashIn()) === 1, { what: 'the cash in at the cloud' });
    await waitFor(() => wd.execute('return document.querySelectorAll("[role=dialog] li").length === 1;'), { what: 'one movement listed' });
    await picture(wd, 'presses-cash-in');
    assert.doesNotMatch(await dialogText(wd), /Enter an amount greater than 0\./);
    await clickButton(wd, 'Cancel');
    await waitFor(async () => (await dialogText(wd)) === null, { what: 'the cash dialog closed' });
    assert.equal(await cashIn(), 1);
    await shiftReport(wd, /Total Sales\s+185\.00/, 'cloud');
    assert.equal(await atCloud(), 2 * SALES);
    assert.equal(printer.jobs.length, 2 * SALES);
  } finally {
    await picture(wd, 'presses-cloud-last');
    await wd.deleteSession();
    await printer?.close();
  }
});
