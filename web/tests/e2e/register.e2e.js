// A registered till in the real window against the development cloud: the
// manager registers it from the counter, a sale goes through the signed
// journal and reaches the cloud with its checkpoint applied, a refund from
// the receipt history becomes a credit note, and a till killed right after
// a sale comes back with every committed entry and a journal that verifies.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  DEMO_ADMIN_ID,
  MANAGER,
  cartCount,
  clickInPage,
  dialogOpen,
  dialogText,
  enterPin,
  holdPageDatabase,
  invoke,
  fiscal,
  killTill,
  openShift,
  picture,
  pick,
  register,
  registerTillInWindow,
  screenOf,
  signInToCounterAs,
  startReceiptPrinter,
  step,
  typeInDialog,
  useReceiptPrinterAt,
  useTill,
  verifyJournal,
  waitFor,
  waitScreen,
} from './support.js';

const till = useTill();

const SINCE = '1970-01-01T00:00:00Z';

const logTail = (dataDir) => {
  const logs = path.join(dataDir, 'com.marlune-sales', 'logs');
  return fs.existsSync(logs) ? fs.readdirSync(logs).map((f) => fs.readFileSync(path.join(logs, f), 'utf8').slice(-3000)).join('\n') : '';
};

// The cloud's copy of the till's journal: the kinds of the entries it took.
async function cloudJournal() {
  const tills = (await till.cloud.control('GET', 'state')).tills ?? [];
  assert.equal(tills.length, 1, 'one till registered at the cloud');
  return { head: tills[0].head.seq, kinds: tills[0].entries.map((e) => JSON.parse(e.payload).k), tillNumber: tills[0].tillNumber };
}

// Waits until the background upload has the cloud's checkpoint applied up
// to the journal's last entry.
async function waitAcked(dataDir, seq) {
  return waitFor(
    () => {
      const s = fiscal(dataDir, 'fiscal_status', { adminId: DEMO_ADMIN_ID });
      return s.lastSeq === seq && s.ackedSeq === seq && s.pending === 0 ? s : null;
    },
    { timeoutMs: 90000, what: `the journal acknowledged up to ${seq}` },
  );
}

// What the page database holds, for a report when the restart hangs.
function pageDatabaseProbe(dataDir) {
  try {
    const [file, key] = invoke(dataDir, [{ cmd: 'ensure_db_file' }, { cmd: 'get_db_key' }]);
    const answers = invoke(dataDir, [
      { plugin: 'sql', cmd: 'load', args: { db: `sqlite:${key.ok}:${file.ok}`, extensions: [] } },
      { plugin: 'sql', cmd: 'select', args: { dbAlias: `sqlite:${file.ok}`, query: 'SELECT count(*) AS n FROM employees', values: [] } },
    ]);
    const dir = path.dirname(file.ok);
    const files = fs.readdirSync(dir).map((f) => `${f}:${fs.statSync(path.join(dir, f)).size}`);
    return `${JSON.stringify(answers.map((a) => a.ok ?? a.err))} files: ${files.join(' ')}`;
  } catch (e) {
    return e.message;
  }
}

// The program started again on the data folder and logged in by PIN.
// Under heavy load a restarted till has been seen to stay on "Loading
// data..." for good (its page database answering other processes): the
// program is then killed and started once more, and the step says so.
async function startAgain(dataDir) {
  for (let attempt = 1; ; attempt += 1) {
    const wd = await till.driver.open(dataDir);
    try {
      await waitFor(async () => ['till-login', 'counter'].includes(await screenOf(wd)), { timeoutMs: 90000, what: 'the till started' });
      if ((await screenOf(wd)) === 'till-login') await enterPin(wd);
      return wd;
    } catch (e) {
      const report = `${e.message}\npage database: ${pageDatabaseProbe(dataDir)}\nlog: ${logTail(dataDir)}`;
      await killTill(dataDir).catch(() => {});
      await wd.deleteSession().catch(() => {});
      if (attempt >= 2) throw new Error(report, { cause: e });
      step(`restart hung, started again: ${report}`);
    }
  }
}

// The ticket numbers of the page's day report.
function dayReportTickets(dataDir) {
  const [file, key] = invoke(dataDir, [{ cmd: 'ensure_db_file' }, { cmd: 'get_db_key' }]);
  const [, rows] = invoke(dataDir, [
    { plugin: 'sql', cmd: 'load', args: { db: `sqlite:${key.ok}:${file.ok}`, extensions: [] } },
    { plugin: 'sql', cmd: 'select', args: { dbAlias: `sqlite:${file.ok}`, query: 'SELECT DISTINCT ticketNo FROM daily_reports ORDER BY ticketNo', values: [] } },
  ]);
  assert.ok(rows.ok, JSON.stringify(rows));
  return rows.ok.map((r) => r.ticketNo);
}

const owedNotice = (wd) => wd.execute('const n = document.querySelector("[data-notice=unprinted]"); return n ? n.innerText : null;');

// In the open receipt history: shows one ticket.
async function chooseReceipt(wd, ticketNo) {
  await clickInPage(wd, `Ticket ${ticketNo}`);
  await waitFor(
    () =>
      wd.execute('const d = document.querySelector("[data-testid=receipt-detail]"); return !!d && d.innerText.includes(arguments[0]);', [
        `Ticket ${ticketNo}`,
      ]),
    { what: `ticket ${ticketNo} shown` },
  );
}

async function openHistoryReceipt(wd, ticketNo) {
  await wd.execute('setTimeout(() => document.querySelector("[data-action=history]").click(), 0);');
  await chooseReceipt(wd, ticketNo);
}

// Closes the open dialog; again when a click came while the dialog was
// still busy or a closing one above it still took the clicks.
async function closeDialogs(wd) {
  await waitFor(
    async () => {
      if (!(await dialogOpen(wd))) return true;
      await clickInPage(wd, 'Close', 5000).catch(() => {});
      return waitFor(async () => !(await dialogOpen(wd)), { timeoutMs: 5000, what: 'the dialog closed' }).catch(() => false);
    },
    { timeoutMs: 60000, what: 'the dialog closed' },
  ).catch(async (e) => {
    throw new Error(`${e.message}; the dialog shows: ${await dialogText(wd)}`, { cause: e });
  });
}

test('a manager registers the till, sells on the journal, refunds from the history, and a killed till loses nothing', async (t) => {
  const dataDir = till.driver.newDataDir();
  const printer = await startReceiptPrinter();
  t.after(() => printer.close());
  let wd = await till.driver.open(dataDir);
  try {
    await waitScreen(wd, 'sign-in');
    await useReceiptPrinterAt(wd, printer.port);
    await signInToCounterAs(wd, MANAGER);
    step('open shift');
    await openShift(wd);

    // Registration from the counter's till settings; its first entry is uploaded at once.
    assert.equal(await registerTillInWindow(wd, 'Front desk'), '01');
    await picture(wd, 'registered');
    const registered = fiscal(dataDir, 'fiscal_status', { adminId: DEMO_ADMIN_ID });
    assert.equal(registered.registered, true);
    assert.equal(registered.tillNumber, 1);
    assert.deepEqual(await cloudJournal(), { head: 1, kinds: ['INIT'], tillNumber: 1 });
    const byManager = (await till.cloud.control('GET', 'state')).tills[0];
    assert.equal(byManager.registeredBy, MANAGER.email);
    assert.equal(byManager.name, 'Front desk');

    // A sale on the registered road: one journal entry, none at the cloud's sale road.
    step('sale');
    await pick(wd, 'Village bread', 1);
    await register(wd);
    await waitAcked(dataDir, 2);
    const receipts = fiscal(dataDir, 'fiscal_list_receipts', { adminId: DEMO_ADMIN_ID, limit: 30 });
    assert.equal(receipts.length, 1, JSON.stringify(receipts));
    assert.equal(receipts[0].ticketNo, '01-000001');
    const sale = fiscal(dataDir, 'fiscal_get_receipt', { adminId: DEMO_ADMIN_ID, seq: receipts[0].seq });
    assert.deepEqual(sale.items.map((i) => [i.label, i.quantityMilli]), [['Village bread', 1000]]);
    assert.deepEqual(await cloudJournal(), { head: 2, kinds: ['INIT', 'SALE'], tillNumber: 1 });
    const cloudRoad = (await till.cloud.records('graphql')).filter((r) => (r.fields ?? []).includes('registerSales'));
    assert.deepEqual(cloudRoad, []);

    // The refund of that sale from the receipt history, approved by the manager.
    step('refund');
    await openHistoryReceipt(wd, '01-000001');
    await clickInPage(wd, 'Refund');
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes('Refund with'), { what: 'the refund dialog' });
    await typeInDialog(wd, 'Village bread', '1');
    await typeInDialog(wd, 'Reason', 'Stale');
    await typeInDialog(wd, 'Password', MANAGER.password);
    await clickInPage(wd, 'Refund ');
    const done = await waitFor(
      async () => {
        const shown = (await dialogText(wd)) ?? '';
        return /Credit note \S+ created/.test(shown) || /Something went wrong|Wrong email/.test(shown) ? shown : null;
      },
      { timeoutMs: 60000, what: 'the credit note' },
    ).catch(async (e) => {
      throw new Error(`${e.message}; the dialog shows: ${await dialogText(wd)}`, { cause: e });
    });
    assert.match(done, /Credit note AV01-000001 created: 0\.80 refunded/, done);
    await picture(wd, 'refunded');
    await closeDialogs(wd);
    await waitAcked(dataDir, 3);
    const totals = fiscal(dataDir, 'fiscal_totals', { adminId: DEMO_ADMIN_ID, fromTs: SINCE });
    assert.equal(totals.sales, 1, JSON.stringify(totals));
    assert.equal(totals.refunds, 1, JSON.stringify(totals));
    assert.equal(totals.refundedTotal, sale.total);
    const [line] = fiscal(dataDir, 'fiscal_refundable', { adminId: DEMO_ADMIN_ID, seq: sale.seq });
    assert.equal(line.refundedMilli, 1000);
    assert.deepEqual((await cloudJournal()).kinds, ['INIT', 'SALE', 'REFUND']);

    // Another sale while the cloud refuses uploads, and the program killed
    // as soon as the counter has it: the entry waits in the journal. The
    // printer is unplugged and the page's database held by another process,
    // so the kill finds the sale journaled, unprinted and not in the books.
    step('sale, then kill');
    await till.cloud.control('POST', 'switch', { target: 'graphql:registerOfflineSales', mode: 'error' });
    await printer.unplug();
    const held = await holdPageDatabase(dataDir);
    try {
      await pick(wd, 'Village bread', 1);
      await register(wd);
      await killTill(dataDir);
    } finally {
      await held.release();
    }
  } finally {
    await wd.deleteSession().catch(() => {});
  }
  await till.cloud.control('POST', 'switch', { target: 'graphql:registerOfflineSales', mode: null });
  await printer.plugIn();
  const left = fiscal(dataDir, 'fiscal_status', { adminId: DEMO_ADMIN_ID });
  assert.deepEqual([left.lastSeq, left.ackedSeq, left.pending], [4, 3, 1]);
  assert.ok(!dayReportTickets(dataDir).includes('01-000002'), 'the killed sale is not in the day report yet');

  // The journal as the kill left it: whole, with the last sale.
  assert.equal(verifyJournal(dataDir), 4);

  step('restart');
  wd = await startAgain(dataDir);
  try {
    assert.equal(await cartCount(wd), 0);
    // The counter's upload sends what the kill left behind.
    await waitAcked(dataDir, 4);
    assert.deepEqual((await cloudJournal()).kinds, ['INIT', 'SALE', 'REFUND', 'SALE']);
    assert.equal(verifyJournal(dataDir), 4);

    // The day report takes in the sale, and the cashier is told its receipt
    // is owed, printed as a duplicate at one press.
    const owed = await waitFor(() => owedNotice(wd), { timeoutMs: 60000, what: 'the owed receipt named' });
    assert.match(owed, /The receipt of ticket 01-000002 was not printed\./);
    await picture(wd, 'receipt-owed');
    assert.ok(dayReportTickets(dataDir).includes('01-000002'), 'the day report took the sale in');
    const jobsBefore = printer.jobs.length;
    await clickInPage(wd, 'Print duplicate');
    const duplicate = (await printer.job(jobsBefore + 1)).toString('latin1');
    assert.match(duplicate, /DUPLICATE 1/);
    assert.match(duplicate, /Ticket 01-000002/);
    await waitFor(async () => (await owedNotice(wd)) === null, { what: 'the notice gone once printed' });
    const [second] = fiscal(dataDir, 'fiscal_list_receipts', { adminId: DEMO_ADMIN_ID, limit: 30 });
    assert.deepEqual([second.ticketNo, second.duplicates], ['01-000002', 1]);

    // The history shows both sales, and the first one refunded.
    await openHistoryReceipt(wd, '01-000002');
    await chooseReceipt(wd, '01-000001');
    await clickInPage(wd, 'Refund');
    const refundView = await waitFor(
      async () => {
        const shown = (await dialogText(wd)) ?? '';
        return shown.includes('already refunded') ? shown : null;
      },
      { what: 'the refund dialog with the credit note counted' },
    );
    assert.match(refundView, /1 already refunded/);
    await picture(wd, 'after-restart');
  } finally {
    await wd.deleteSession().catch(() => {});
  }
});

// The development cloud plays the tax authority only for a build that trusts
// its development CA (a development build; the test's environment names it).
const atkPlayed = Boolean(process.env.MARLUNE_DEV_ATK_DIR);

test('a manager onboards the registered till with the tax authority from its panel, and a sale carries its sent coupon', { skip: !atkPlayed && 'this build does not trust the development tax authority' }, async () => {
  const dataDir = till.driver.newDataDir();
  const wd = await till.driver.open(dataDir);
  try {
    await signInToCounterAs(wd, MANAGER);
    await openShift(wd);
    await registerTillInWindow(wd, 'Front desk');

    step('onboard');
    await clickInPage(wd, 'Till');
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes('is not registered with the Tax Administration'), { what: 'the tax-authority panel' });
    for (const [field, value] of [
      ['Business number (NUI)', '810000001'],
      ['Fiscalization number (from EDI)', 'FX-2026-0001'],
      ['Unit number', '1'],
      ['POS number', '1'],
      ['Software code (Application ID)', '1001'],
      ['Town of the point of sale', 'Prishtinë'],
    ])
      await typeInDialog(wd, field, value);
    await clickInPage(wd, 'Register with ATK');
    // Onboarding acts only after a manager's approval.
    await typeInDialog(wd, 'Manager or admin email', MANAGER.email);
    await typeInDialog(wd, 'Password', MANAGER.password);
    await clickInPage(wd, 'Confirm');
    const onboarded = await waitFor(
      async () => {
        const shown = (await dialogText(wd)) ?? '';
        return shown.includes('The till is registered with ATK.') || /Something went wrong|ATK did not|could not be reached|Fill in every/.test(shown) ? shown : null;
      },
      { timeoutMs: 60000, what: 'the till onboarded' },
    );
    assert.match(onboarded, /The till is registered with ATK\./, onboarded);
    assert.match(onboarded, /Taxpayer\s+Marlune Demo SH\.P\.K\./);
    await picture(wd, 'onboarded');
    await closeDialogs(wd);
    const link = fiscal(dataDir, 'fiscal_atk_status', { adminId: DEMO_ADMIN_ID });
    assert.equal(link.onboarded, true);
    assert.equal(link.businessId, 810000001);

    // The sale's coupon goes to the service right after the commit.
    step('sale with coupon');
    await pick(wd, 'Village bread', 1);
    await register(wd);
    await waitFor(
      () => {
        const s = fiscal(dataDir, 'fiscal_atk_status', { adminId: DEMO_ADMIN_ID });
        return s.pending === 0 && s.rejected === 0 ? s : null;
      },
      { timeoutMs: 60000, what: 'the coupon sent' },
    );
    const coupons = (await till.cloud.records('atk')).filter((r) => r.op === 'coupon');
    assert.deepEqual(
      coupons.map((r) => r.status),
      [200],
    );
    const [receipt] = fiscal(dataDir, 'fiscal_list_receipts', { adminId: DEMO_ADMIN_ID, limit: 30 });
    const detail = fiscal(dataDir, 'fiscal_get_receipt', { adminId: DEMO_ADMIN_ID, seq: receipt.seq });
    assert.ok(detail.atk?.couponId, JSON.stringify(detail.atk));
    await waitAcked(dataDir, detail.seq);

    // The history shows the receipt with its coupon.
    await openHistoryReceipt(wd, receipt.ticketNo);
    const shown = await wd.execute('return document.querySelector("[data-testid=receipt-detail]").innerText;');
    assert.match(shown, new RegExp(`Coupon ${detail.atk.couponId} · of the day 0001`));
    await picture(wd, 'coupon-in-history');
  } finally {
    await wd.deleteSession().catch(() => {});
  }
});
