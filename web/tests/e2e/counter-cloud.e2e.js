// The counter's cloud road in the real till window, on a business whose till
// is not registered: a sale online, sales while the cloud drops the request
// and while it is down (queued, then sent once), and the logout that offers
// to send a queued sale before it wipes the till (Enter on its Send sales
// through the X server, then a click).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { cartCount, clickButton, openShift, pick, picture, register, signInToCounter, startDevcloud, step, useTill, waitFor, waitScreen, xdotool } from './support.js';

// The cloud keeps its state in a file, so it can be stopped and started
// again with the same keys and sales.
const till = useTill({ cloud: false });
const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'marlune-cloud-'));
const stateFile = path.join(stateDir, 'state.json');
before(async () => {
  till.cloud = await startDevcloud({ stateFile });
});
after(async () => {
  await till.cloud?.stop();
  fs.rmSync(stateDir, { recursive: true, force: true });
});

const sales = async () => (await till.cloud.control('GET', 'state')).sales ?? [];
const drop = (field, on = true) => till.cloud.control('POST', 'switch', { target: `graphql:${field}`, mode: on ? 'drop' : null });

// The queued count the counter shows, or null when nothing waits.
const queuedText = (wd) =>
  wd.execute('const p = document.querySelector("[data-testid=pending-sync]"); return p ? p.textContent : null;');
const waitQueued = (wd, n) =>
  waitFor(async () => (await queuedText(wd)) === `${n} to sync`, { timeoutMs: 60000, what: `${n} queued sales shown` });

// Whatever the window shows when a step times out.
async function explained(wd, run) {
  try {
    return await run();
  } catch (e) {
    const shown = await wd.execute('return document.body.innerText').catch(() => '?');
    throw new Error(`${e.message}; the window shows: ${shown}`, { cause: e });
  }
}

test('cloud road: a sale online, sales the cloud did not take queued and sent once, and logout with a queued sale', async () => {
  const wd = await till.driver.open(till.driver.newDataDir());
  try {
    await signInToCounter(wd);
    step('open shift');
    await openShift(wd);

    step('a sale online');
    await pick(wd, 'Espresso', 1);
    await register(wd);
    await waitFor(async () => (await sales()).length === 1, { what: 'the sale at the cloud' });
    assert.equal(await queuedText(wd), null);

    step('the cloud drops the sale');
    await drop('registerSales');
    await pick(wd, 'Espresso', 1);
    await explained(wd, () => register(wd));
    await explained(wd, () => waitQueued(wd, 1));
    await picture(wd, 'counter-queued');
    const dropped = (await till.cloud.records('graphql')).filter((r) => r.fields?.includes('registerSales') && r.status === 'dropped');
    assert.ok(dropped.length > 0);
    const droppedIds = new Set(dropped.map((r) => r.variables?.clientSaleId));
    assert.equal(droppedIds.size, 1, 'every attempt of the sale carries the same id');
    const [droppedId] = droppedIds;
    assert.ok(droppedId);
    await drop('registerSales', false);

    step('the cloud is down');
    await till.cloud.stop();
    await pick(wd, 'Espresso', 1);
    await explained(wd, () => register(wd));
    await explained(wd, () => waitQueued(wd, 2));

    step('the cloud is back');
    till.cloud = await startDevcloud({ stateFile });
    // As the web view does when the network comes back.
    await wd.execute('window.dispatchEvent(new Event("online"));');
    await waitFor(async () => (await sales()).length === 3, { timeoutMs: 60000, what: 'the queued sales at the cloud' });
    await explained(wd, () => waitFor(async () => (await queuedText(wd)) === null, { timeoutMs: 60000, what: 'the queue emptied' }));
    const atCloud = await sales();
    assert.equal(new Set(atCloud.map((s) => s.clientSaleId)).size, 3, 'three sales, three ids');
    const flushed = atCloud.filter((s) => s.clientSaleId === droppedId);
    assert.equal(flushed.length, 1, 'the dropped sale is at the cloud once');
    assert.equal(flushed[0].offline, true);
    assert.equal(flushed[0].duplicates, 0);
    assert.deepEqual(atCloud.map((s) => s.offline), [false, true, true]);

    step('the cloud holds the sale unanswered');
    // The counter gives up waiting and queues the sale; the request it left
    // behind may still reach the cloud, and the sale is registered once.
    await till.cloud.control('POST', 'switch', { target: 'graphql:registerSales', mode: 'hang' });
    await pick(wd, 'Espresso', 1);
    await wd.execute('setTimeout(() => document.querySelector("[data-action=register]").click(), 0);');
    await explained(wd, () => waitFor(async () => (await cartCount(wd)) === 0, { timeoutMs: 90000, what: 'the cart emptied after the wait' }));
    await explained(wd, () => waitQueued(wd, 1));
    const held = (await till.cloud.records('graphql')).filter((r) => r.fields?.includes('registerSales') && r.status === 'hang');
    assert.equal(held.length, 1);
    const heldId = held[0].variables?.clientSaleId;
    assert.ok(heldId);
    // Cleared, the switch closes the held connection; the queue sends the sale.
    await till.cloud.control('POST', 'switch', { target: 'graphql:registerSales', mode: null });
    await wd.execute('window.dispatchEvent(new Event("online"));');
    await explained(wd, () => waitFor(async () => (await queuedText(wd)) === null, { timeoutMs: 60000, what: 'the queue emptied' }));
    await waitFor(async () => (await sales()).length === 4, { timeoutMs: 60000, what: 'the held sale at the cloud' });
    assert.equal((await sales()).filter((s) => s.clientSaleId === heldId).length, 1, 'the held sale is at the cloud once');

    step('logout with a queued sale');
    await drop('registerSales');
    await drop('registerOfflineSales');
    await pick(wd, 'Espresso', 1);
    await explained(wd, () => register(wd));
    await explained(wd, () => waitQueued(wd, 1));
    // The counter's Logout is the cashier's: back to the PIN pad, the account
    // still signed in. The till login's own Logout signs the account out.
    await clickButton(wd, 'Logout');
    await waitScreen(wd, 'till-login');
    await picture(wd, 'counter-logout-pin-pad');
    assert.notEqual(await wd.execute('return localStorage.getItem("marlune.adminId");'), null);
    await clickButton(wd, 'Logout');
    await waitFor(() => wd.execute('return !!document.querySelector("[role=dialog]");'), { what: 'the shift report' });
    await clickButton(wd, 'Close Shift');
    await explained(wd, () =>
      waitFor(() => wd.execute('return !!document.querySelector("[data-dialog=logout]");'), { what: 'the logout dialog' }),
    );
    await picture(wd, 'logout-send-sales');
    // Enter through the X server on Send sales, where the offer puts the
    // focus. The cloud still does not take it: the dialog stays and the sale is kept.
    const sendFocused = 'const a = document.activeElement; return !!a && !a.disabled && a.textContent.includes("Send sales") && !a.closest("[data-transition]");';
    await explained(wd, () => waitFor(() => wd.execute(sendFocused), { what: 'the focus on Send sales' }));
    xdotool('key', 'Return');
    await explained(wd, () =>
      waitFor(() => wd.execute('const d = document.querySelector("[data-dialog=logout]"); return !!d && d.innerText.includes("Something went wrong. Please try again.");'), {
        timeoutMs: 60000,
        what: 'the send failure in the logout dialog',
      }),
    );
    assert.equal((await sales()).length, 4);
    assert.notEqual(await wd.execute('return localStorage.getItem("marlune.adminId");'), null);

    await drop('registerSales', false);
    await drop('registerOfflineSales', false);
    await clickButton(wd, 'Send sales');
    await waitScreen(wd, 'sign-in', 60000);
    assert.equal((await sales()).length, 5);
    const left = await wd.execute('return [localStorage.getItem("marlune.adminId"), localStorage.getItem("marlune.selectedBranch")];');
    assert.deepEqual(left, [null, null]);
  } finally {
    await picture(wd, 'counter-cloud-last');
    await wd.deleteSession();
  }
});
