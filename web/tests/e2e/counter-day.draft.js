// A day at the counter in the real till window against the development cloud:
// till login, a shift, sales on the cloud road (online and while the cloud
// is unreachable), the queue flushed once, and the logout with its wipe.
// Not yet in the *.e2e.js set: in the window it signs in, logs in by PIN,
// opens a shift and registers the first sale at the cloud; the sale whose
// request the cloud drops does not reach the queue within 30 s.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { startDevcloud } from '../../../devcloud/test-support/devcloud-process.js';
import { startDriver } from '../../../devcloud/test-support/till-window.js';
import { waitFor } from '../../../devcloud/test-support/webdriver.js';

let driver;
let cloud;
before(async () => {
  cloud = await startDevcloud();
  driver = await startDriver();
});
after(async () => {
  await driver?.stop();
  await cloud?.stop();
});
beforeEach(async () => {
  await cloud.control('POST', 'reset');
});

async function picture(wd, name) {
  const dir = process.env.MARLUNE_E2E_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${name}.png`), await wd.screenshot());
}

const screenOf = (wd) =>
  wd.execute('const s = document.querySelector("[data-screen]"); return s ? s.getAttribute("data-screen") : null;');

async function waitScreen(wd, name, timeoutMs = 40000) {
  await waitFor(async () => (await screenOf(wd)) === name, { timeoutMs, what: `the ${name} screen` });
}

// Marks the first enabled button whose text holds `text`, then clicks it as a person would.
async function clickButton(wd, text, timeoutMs = 30000) {
  await waitFor(
    () =>
      wd.execute(
        `document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
         const dialogs = [...document.querySelectorAll('[role=dialog]')];
         const scope = dialogs.length ? dialogs[dialogs.length - 1] : document;
         const b = [...scope.querySelectorAll('button')].find((b) => !b.disabled && b.textContent.includes(arguments[0]));
         if (!b) return false;
         b.setAttribute('data-e2e', 'target');
         return true;`,
        [text],
      ),
    { timeoutMs, what: `a button "${text}"` },
  );
  await wd.click(await wd.find('[data-e2e="target"]'));
}

// Clicks once the element takes clicks (a closing dialog may still cover it).
async function clickWhenReady(wd, css) {
  await waitFor(
    async () => {
      try {
        await wd.click(await wd.find(css));
        return true;
      } catch {
        return false;
      }
    },
    { what: css },
  );
}

const cartCount = (wd) => wd.execute('return document.querySelectorAll(\'[data-testid="cart"] tr[data-line]\').length;');

const step = (what) => process.env.MARLUNE_E2E_STEPS && console.log(`# step: ${what}`);

async function signInToCounter(wd) {
  await waitScreen(wd, 'sign-in');
  await wd.type(await wd.waitFind('input[aria-label="Email"]'), 'demo@marlune.test');
  await wd.type(await wd.find('input[aria-label="Password"]'), 'Marlune-demo-1');
  await wd.click(await wd.find('button[type="submit"]'));
  await waitScreen(wd, 'till-login');
  // Two branches and none chosen yet: the till asks once.
  step('till login');
  await clickButton(wd, 'Prishtin');
  await waitFor(() => wd.execute('return !document.querySelector("[data-screen=till-login] [aria-busy=true]");'), { what: 'the data loaded' });
  // A till whose printer question was answered before: no printer prompt over the counter.
  await wd.execute('localStorage.setItem("marlune.printerPrompted", "1");');
  step('PIN');
  for (const digit of '12345') await clickWhenReady(wd, `[data-pad="${digit}"]`);
  await waitScreen(wd, 'counter');
}

async function openShift(wd) {
  await wd.click(await wd.waitFind('input[role="switch"]'));
  await clickButton(wd, 'Open Shift');
  await waitFor(() => wd.execute('return [...document.querySelectorAll("button")].some((b) => b.textContent.includes("Close Shift"));'), {
    what: 'an open shift',
  });
}

// A product picked by name from the search list (a scanner's keys may come slower than its 100 ms gap here).
async function pick(wd, name, lines) {
  const search = await wd.waitFind('[data-screen="counter"] input[type="text"]');
  // The list opens on focus: leave the box first.
  await wd.execute('document.activeElement && document.activeElement.blur();');
  await wd.click(search);
  // Control+A first, so the name replaces what the box held.
  await wd.type(search, `\uE009a\uE000${name}`);
  await waitFor(() => wd.execute('const r = document.querySelector("tr.cursor-pointer"); if (!r) return false; setTimeout(() => r.click(), 0); return true;'), {
    what: 'the product in the search list',
  });
  await waitFor(async () => (await cartCount(wd)) === lines, { what: `${lines} cart lines` });
}

async function register(wd) {
  step('register');
  await wd.execute('setTimeout(() => document.querySelector("[data-action=register]").click(), 0);');
  await waitFor(async () => (await cartCount(wd)) === 0, { what: 'the cart emptied' });
}

const sales = async () => (await cloud.control('GET', 'state')).sales ?? [];

test('cloud road: a sale online, one while the cloud is unreachable flushed once, and logout with a queued sale', async () => {
  const wd = await driver.open(driver.newDataDir());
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
    await cloud.control('POST', 'switch', { target: 'graphql:registerSales', mode: 'drop' });
    await pick(wd, 'Espresso', 1);
    await register(wd);
    await waitFor(() => wd.execute('const p = document.querySelector("[data-testid=pending-sync]"); return p ? p.textContent : null;'), {
      what: 'the queued count',
    }).then((text) => assert.match(text, /1/));
    await cloud.control('POST', 'switch', { target: 'graphql:registerSales', mode: null });
    await wd.execute('window.dispatchEvent(new Event("online"));');
    await waitFor(async () => (await sales()).length === 2, { what: 'the queued sale at the cloud' });
    const ids = (await sales()).map((s) => s.clientSaleId);
    assert.equal(new Set(ids).size, 2);
    await waitFor(() => wd.execute('return !document.querySelector("[data-testid=pending-sync]");'), { what: 'the queue emptied' });

    // Another sale stays queued; logout closes the shift and offers to send it.
    await cloud.control('POST', 'switch', { target: 'graphql:registerSales', mode: 'drop' });
    await cloud.control('POST', 'switch', { target: 'graphql:RegisterOfflineSales', mode: 'drop' });
    await pick(wd, 'Espresso', 1);
    await register(wd);
    await clickButton(wd, 'Logout');
    await waitFor(() => wd.execute('return !!document.querySelector("[role=dialog]");'), { what: 'the shift report' });
    await clickButton(wd, 'Close Shift');
    await waitFor(() => wd.execute('return !!document.querySelector("[data-dialog=logout]");'), { what: 'the logout dialog' });
    await picture(wd, 'logout-save-sales');
    await cloud.control('POST', 'switch', { target: 'graphql:registerSales', mode: null });
    await cloud.control('POST', 'switch', { target: 'graphql:RegisterOfflineSales', mode: null });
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
