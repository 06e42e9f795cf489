// A day at the counter in the real till window against the development cloud:
// till login, a shift, sales on the cloud road (online and while the cloud
// is unreachable), the queue flushed once, and the logout with its wipe.
// Not yet in the *.e2e.js set: in the window it signs in, logs in by PIN,
// opens a shift and registers the first sale at the cloud; the sale whose
// request the cloud drops does not reach the queue within 30 s.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clickButton, picture, pick, register, signInToCounter, openShift, step, useTill, waitFor, waitScreen } from './support.js';

const till = useTill();

const sales = async () => (await till.cloud.control('GET', 'state')).sales ?? [];

test('cloud road: a sale online, one while the cloud is unreachable flushed once, and logout with a queued sale', async () => {
  const wd = await till.driver.open(till.driver.newDataDir());
  try {
    await signInToCounter(wd);
    await picture(wd, 'counter-open-shift');
    step('open shift');
    await openShift(wd);
    step('scan');

    await pick(wd, 'Espresso', 1);
    await picture(wd, 'counter-cart');
    await register(wd);
    await waitFor(async () => (await sales()).length === 1, { what: 'the sale at the cloud' });

    // The cloud drops the sale's request: it is queued and counted.
    await till.cloud.control('POST', 'switch', { target: 'graphql:registerSales', mode: 'drop' });
    await pick(wd, 'Espresso', 1);
    await register(wd);
    await waitFor(() => wd.execute('const p = document.querySelector("[data-testid=pending-sync]"); return p ? p.textContent : null;'), {
      what: 'the queued count',
    }).then((text) => assert.match(text, /1/));
    await till.cloud.control('POST', 'switch', { target: 'graphql:registerSales', mode: null });
    await wd.execute('window.dispatchEvent(new Event("online"));');
    await waitFor(async () => (await sales()).length === 2, { what: 'the queued sale at the cloud' });
    const ids = (await sales()).map((s) => s.clientSaleId);
    assert.equal(new Set(ids).size, 2);
    await waitFor(() => wd.execute('return !document.querySelector("[data-testid=pending-sync]");'), { what: 'the queue emptied' });

    // Another sale stays queued; logout closes the shift and offers to send it.
    await till.cloud.control('POST', 'switch', { target: 'graphql:registerSales', mode: 'drop' });
    await till.cloud.control('POST', 'switch', { target: 'graphql:RegisterOfflineSales', mode: 'drop' });
    await pick(wd, 'Espresso', 1);
    await register(wd);
    await clickButton(wd, 'Logout');
    await waitFor(() => wd.execute('return !!document.querySelector("[role=dialog]");'), { what: 'the shift report' });
    await clickButton(wd, 'Close Shift');
    await waitFor(() => wd.execute('return !!document.querySelector("[data-dialog=logout]");'), { what: 'the logout dialog' });
    await picture(wd, 'logout-save-sales');
    await till.cloud.control('POST', 'switch', { target: 'graphql:registerSales', mode: null });
    await till.cloud.control('POST', 'switch', { target: 'graphql:RegisterOfflineSales', mode: null });
    await clickButton(wd, 'Send sales');
    await waitScreen(wd, 'sign-in');
    assert.equal((await sales()).length, 3);
    const left = await wd.execute('return [localStorage.getItem("marlune.adminId"), localStorage.getItem("marlune.selectedBranch")];');
    assert.deepEqual(left, [null, null]);
  } finally {
    await picture(wd, 'counter-last');
    await wd.deleteSession();
  }
});
