// A whole day at the counter of a registered till in the real window: PIN
// login, a shift with a float, sales in cash (with 5-cent rounding), by card,
// split and on credit with an approval, a held cart sold later, a duplicate
// from the receipt history, all printed on a network receipt printer that
// the test plays, then a shift closed from the dashboard arrives by push.
// The journal is read back at the end: every sale once, uploaded and
// acknowledged by the cloud, which checks each entry's chain and signature.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  DEMO_ADMIN_ID,
  cartCount,
  clickButton,
  enterPin,
  fiscal,
  openShift,
  pick,
  picture,
  press,
  register,
  registerTillBeforeWindow,
  seedWith,
  signInToCounter,
  startReceiptPrinter,
  step,
  typeInto,
  useReceiptPrinterAt,
  useTill,
  verifyJournal,
  waitFor,
  waitScreen,
} from './support.js';

// The demo business, its till rounding cash payments to 5 cents.
const till = useTill({
  seed: seedWith((seed) => {
    seed.taxProfile.cashRounding = '5c';
  }),
});

const CUT = Buffer.from([0x1d, 0x56, 0x42, 0x00]);

const shown = (wd, testid) =>
  wd.execute('const e = document.querySelector(`[data-testid="${arguments[0]}"]`); return e ? e.textContent : null;', [testid]);

const dialogText = (wd) =>
  wd.execute('const d = [...document.querySelectorAll("[role=dialog]")].pop(); return d ? d.innerText : null;');

const ESC_INIT = Buffer.from([0x1b, 0x40]);

// A receipt's bytes: the printer reset first, the cut last, and between them
// each line as a pattern (its label, blanks, its amount).
function assertReceipt(bytes, lines) {
  const text = bytes.toString('latin1');
  assert.deepEqual(bytes.subarray(0, ESC_INIT.length), ESC_INIT, 'the receipt starts by resetting the printer');
  for (const line of lines) assert.match(text, line, `the receipt:\n${text}`);
  assert.deepEqual(bytes.subarray(bytes.length - CUT.length), CUT, 'the receipt ends with the cut');
}

// A receipt row: a label and an amount at the right edge.
const row = (label, amount) => new RegExp(`${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} +${amount.replace('.', '\\.')}\\r?\\n`);

test('a registered till sells a whole day, prints every receipt and follows a shift closed from the dashboard', async () => {
  const dataDir = till.driver.newDataDir();
  step('register the till');
  const status = await registerTillBeforeWindow(dataDir, till.cloud);
  assert.equal(status.registered, true);
  const printer = await startReceiptPrinter();
  const wd = await till.driver.open(dataDir);
  try {
    await waitScreen(wd, 'sign-in');
    await useReceiptPrinterAt(wd, printer.port);
    await signInToCounter(wd);
    // The page has read the till's status: the receipt history is offered.
    await wd.waitFind('[data-action="history"]', 60000);

    step('open the shift with a float');
    await typeInto(wd, '[role=dialog] input[aria-label^="Amount"]', '50');
    await openShift(wd);
    const float = await waitFor(
      async () => {
        const state = await till.cloud.control('GET', 'state');
        return (state.shifts ?? []).flatMap((s) => s.cashMovements).find((m) => m.reason === 'OPENING_FLOAT');
      },
      { timeoutMs: 60000, what: 'the opening float at the cloud' },
    );
    assert.equal(float.amount, 50);

    step('a cash sale rounded to 5 cents');
    await press(wd, '[data-action="custom-item"]');
    await typeInto(wd, '[role=dialog] input[aria-label="Item name"]', 'Gift wrap');
    await typeInto(wd, '[role=dialog] input[aria-label="Price"]', '12.32');
    await typeInto(wd, '[role=dialog] input[aria-label="Quantity"]', '1');
    await clickButton(wd, 'Add');
    await waitFor(async () => (await cartCount(wd)) === 1, { what: 'the custom item in the cart' });
    await waitFor(async () => /−0\.02 · To pay 12\.30/.test((await shown(wd, 'rounding')) ?? ''), { what: 'the rounding line' });
    assert.match(await shown(wd, 'total'), /^12\.32/);
    assert.equal(await wd.execute('return document.querySelector("[data-field=paid]").value;'), '12.30');
    await picture(wd, 'day-rounding');
    await register(wd);
    const first = await printer.job(1);
    assertReceipt(first, [/Ticket 01-000001 /, row('Gift wrap', '12.32'), row('TOTAL', '12.32'), row('Rounding', '-0.02'), row('To pay', '12.30'), row('Cash', '12.30')]);
    // One commit for the sale: one ticket in the journal.
    const journaled = fiscal(dataDir, 'fiscal_list_receipts', { adminId: DEMO_ADMIN_ID, limit: 50 });
    assert.equal(journaled.length, 1);
    const [ticket1] = journaled;
    const sale1 = fiscal(dataDir, 'fiscal_get_receipt', { adminId: DEMO_ADMIN_ID, seq: ticket1.seq });
    assert.deepEqual(
      { total: sale1.total, rounding: sale1.rounding, payments: sale1.payments },
      { total: 1232, rounding: -2, payments: [{ method: 'CASH', amount: 1230 }] },
    );

    step('a card sale');
    await pick(wd, 'Espresso', 1);
    await typeInto(wd, '[data-field="card"]', '18.50');
    await waitFor(async () => /: Card$/.test((await shown(wd, 'payment-method')) ?? ''), { what: 'the card payment' });
    await register(wd);
    assertReceipt(await printer.job(2), [row('Espresso beans 1 kg', '18.50'), row('TOTAL', '18.50'), row('Card', '18.50')]);

    step('a split payment');
    await pick(wd, 'Espresso', 1);
    await pick(wd, 'Village bread', 2);
    await typeInto(wd, '[data-field="card"]', '10');
    await waitFor(async () => /Cash 9\.30 \+ Card 10\.00/.test((await shown(wd, 'payment-method')) ?? ''), { what: 'the split payment' });
    await register(wd);
    assertReceipt(await printer.job(3), [row('TOTAL', '19.30'), row('Cash', '9.30'), row('Card', '10.00')]);
    const [split] = fiscal(dataDir, 'fiscal_list_receipts', { adminId: DEMO_ADMIN_ID, limit: 1 });
    assert.equal(split.total, 1930);

    step('a sale on credit with an approval');
    await pick(wd, 'Feature phone', 1);
    await typeInto(wd, '[data-field="paid"]', '20');
    await press(wd, '[data-action="register"]');
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes('add the remaining balance'), { what: 'the credit-sale dialog' });
    await typeInto(wd, '[role=dialog] input[aria-label="Type a name for the client"]', 'Ardit Kelmendi');
    await clickButton(wd, 'Yes, add');
    await typeInto(wd, '[role=dialog] input[aria-label="Password"]', 'Marlune-demo-1');
    await clickButton(wd, 'Confirm');
    await waitFor(async () => (await cartCount(wd)) === 0, { timeoutMs: 60000, what: 'the credit sale registered' });
    await waitFor(async () => (await dialogText(wd)) === null, { what: 'the approval closed' });
    assertReceipt(await printer.job(4), [/\nArdit Kelmendi\n/, row('TOTAL', '49.90'), row('Cash', '20.00'), row('On account', '29.90')]);
    const approvals = (await till.cloud.records('graphql')).filter((r) => r.operationName === 'CheckManagerPassword');
    assert.deepEqual(
      approvals.map((r) => r.status),
      ['ok'],
    );

    step('a held cart, recalled and sold');
    await pick(wd, 'Village bread', 1);
    await press(wd, '[data-action="hold"]');
    await waitFor(async () => (await cartCount(wd)) === 0, { what: 'the cart held' });
    await waitFor(() => wd.execute('return document.querySelector("[data-action=held]").textContent.includes("(1)");'), { what: 'one held cart' });
    await press(wd, '[data-action="held"]');
    await clickButton(wd, 'Resume');
    await waitFor(async () => (await cartCount(wd)) === 1, { what: 'the held cart back' });
    await register(wd);
    assertReceipt(await printer.job(5), [row('Village bread', '0.80'), row('TOTAL', '0.80'), row('Cash', '0.80')]);

    step('a duplicate of the first receipt');
    await press(wd, '[data-action="history"]');
    await waitFor(
      () =>
        wd.execute(
          `const b = [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.includes('Ticket ' + arguments[0]));
           if (!b) return false; setTimeout(() => b.click(), 0); return true;`,
          [ticket1.ticketNo],
        ),
      { what: `ticket ${ticket1.ticketNo} in the history` },
    );
    await wd.waitFind('[data-testid="receipt-detail"]');
    await clickButton(wd, 'Print duplicate');
    const duplicate = await printer.job(6);
    assertReceipt(duplicate, [/\*\*\* DUPLICATE 1 \*\*\*/, /Ticket 01-000001 /, row('TOTAL', '12.32'), row('Rounding', '-0.02'), row('To pay', '12.30')]);

    step('a refund of the split sale');
    await waitFor(
      () =>
        wd.execute(
          `const b = [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.includes('Ticket ' + arguments[0]));
           if (!b) return false; setTimeout(() => b.click(), 0); return true;`,
          [split.ticketNo],
        ),
      { what: `ticket ${split.ticketNo} in the history` },
    );
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes(`Ticket ${split.ticketNo} ·`), { what: 'the split sale shown' });
    await clickButton(wd, 'Refund');
    await typeInto(wd, '[role=dialog] input[aria-label="Espresso beans 1 kg"]', '1');
    await typeInto(wd, '[role=dialog] input[aria-label="Reason"]', 'Damaged');
    await typeInto(wd, '[role=dialog] input[aria-label="Password"]', 'Marlune-demo-1');
    await clickButton(wd, 'Refund 18.50');
    await waitFor(async () => /Credit note AV\S+ created: 18\.50 refunded/.test((await dialogText(wd)) ?? ''), { timeoutMs: 60000, what: 'the credit note' });
    assertReceipt(await printer.job(7), [/CREDIT NOTE AV01-000001/, /For ticket 01-000003 /, row('Espresso beans 1 kg', '18.50'), row('REFUNDED', '18.50')]);
    await clickButton(wd, 'Close');
    await waitFor(async () => (await dialogText(wd)) === null, { what: 'the refund closed' });

    step('the journal read back');
    const receipts = fiscal(dataDir, 'fiscal_list_receipts', { adminId: DEMO_ADMIN_ID, limit: 50 });
    assert.equal(receipts.length, 5);
    const totals = receipts.map((r) => r.total).sort((a, b) => a - b);
    assert.deepEqual(totals, [80, 1232, 1850, 1930, 4990]);
    assert.equal(receipts.find((r) => r.seq === ticket1.seq).duplicates, 1);
    const credit = fiscal(dataDir, 'fiscal_get_receipt', { adminId: DEMO_ADMIN_ID, seq: receipts.find((r) => r.total === 4990).seq });
    assert.deepEqual(
      credit.payments.map((p) => [p.method, p.amount]),
      [
        ['CASH', 2000],
        ['CREDIT', 2990],
      ],
    );
    // Registration, five sales, the duplicate and the credit note, each uploaded and acknowledged
    // by the cloud after it checked the entry's chain, hash and signature.
    const head = await waitFor(
      () => {
        const s = fiscal(dataDir, 'fiscal_status', { adminId: DEMO_ADMIN_ID });
        return s.ackedSeq === s.lastSeq ? s : null;
      },
      { timeoutMs: 120000, what: 'the journal acknowledged by the cloud' },
    );
    assert.equal(head.lastSeq, 8);
    assert.equal(head.pending, 0);
    assert.equal(verifyJournal(dataDir), 8);

    step('the shift closed from the dashboard');
    const link = await waitFor(() => wd.execute('return localStorage.getItem("marlune.cloudShift");'), { what: 'the shift in the cloud' });
    await waitFor(async () => (await till.cloud.control('GET', 'push/clients')).some((c) => c.open), { what: 'the push channel' });
    const { sent } = await till.cloud.control('POST', 'push', {
      message: { type: 'SHIFT_CLOSED', data: { shiftID: JSON.parse(link).shiftID, profileID: DEMO_ADMIN_ID } },
    });
    assert.equal(sent, 1);
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes('Your shift was closed from the dashboard by a manager.'), {
      what: 'the remote close shown',
    });
    await picture(wd, 'day-shift-closed');
    await clickButton(wd, 'OK');
    await waitScreen(wd, 'till-login');
    assert.equal(await wd.execute('return localStorage.getItem("marlune.cloudShift");'), null);
    // The shift is gone here too: the next login asks for a new one.
    await enterPin(wd);
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes('Shift Details'), { what: 'a new shift asked for' });
  } finally {
    await picture(wd, 'day-last');
    if (process.env.MARLUNE_E2E_SCREENSHOTS)
      printer.jobs.forEach((job, i) => fs.writeFileSync(path.join(process.env.MARLUNE_E2E_SCREENSHOTS, `day-receipt-${i + 1}.bin`), job));
    await wd.deleteSession();
    await printer.close();
  }
});
