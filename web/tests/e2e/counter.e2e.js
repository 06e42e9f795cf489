// A day at the counter in the real till window against the development cloud:
// till login, a shift, sales on the cloud road (online and while the cloud
// is unreachable), the queue flushed once, and the logout with its wipe.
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
         const b = [...document.querySelectorAll('button')].find((b) => !b.disabled && b.textContent.includes(arguments[0]));
         if (!b) return false;
         b.setAttribute('data-e2e', 'target');
         return true;`,
        [text],
      ),
    { timeoutMs, what: `a button "${text}"` },
  );
  await wd.click(await wd.find('[data-e2e="target"]'));
}

const cartCount = (wd) => wd.execute('return document.querySelectorAll(\'[data-testid="cart"] tr[data-line]\').length;');

async function signInToCounter(wd) {
  await waitScreen(wd, 'sign-in');
  await wd.type(await wd.waitFind('input[aria-label="Email"]'), 'demo@marlune.test');
  await wd.type(await wd.find('input[aria-label="Password"]'), 'Marlune-demo-1');
  await wd.click(await wd.find('button[type="submit"]'));
  await waitScreen(wd, 'till-login');
  // Two branches and none chosen yet: the till asks once.
  await clickButton(wd, 'Prishtin');
  await waitFor(() => wd.execute('return !document.querySelector("[data-screen=till-login] [aria-busy=true]");'), { what: 'the data loaded' });
  for (const digit of '12345') await wd.click(await wd.waitFind(`[data-pad="${digit}"]`));
  await waitScreen(wd, 'counter');
}

async function openShift(wd) {
  await wd.click(await wd.waitFind('input[role="switch"]'));
  await clickButton(wd, 'Open Shift');
  await waitFor(() => wd.execute('return !!document.querySelector("[data-action=close-shift]");'), { what: 'an open shift' });
}

async function scan(wd, code, lines) {
  const search = await wd.waitFind('[data-screen="counter"] input[type="text"]');
  await wd.type(search, code);
  await waitFor(async () => (await cartCount(wd)) === lines, { what: `${lines} cart lines` });
  await wd.clear(search);
}

async function register(wd) {
  await wd.click(await wd.find('[data-action="register"]'));
  await waitFor(async () => (await cartCount(wd)) === 0, { what: 'the cart emptied' });
}

const sales = async () => (await cloud.control('GET', 'state')).sales ?? [];

test('cloud road: a sale online, one while the cloud is unreachable flushed once, and logout with a queued sale', async () => {
  const wd = await driver.open(driver.newDataDir());
  try {
    await signInToCounter(wd);
    await picture(wd, 'counter-open-shift');
    await openShift(wd);

    await scan(wd, '3830001000011', 1);
    await picture(wd, 'counter-cart');
    await register(wd);
    await waitFor(async () => (await sales()).length === 1, { what: 'the sale at the cloud' });

    // The cloud drops the sale's request: it is queued and counted.
    await cloud.control('POST', 'switch', { target: 'graphql:registerSales', mode: 'drop' });
    await scan(wd, '3830001000011', 1);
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
    await scan(wd, '3830001000011', 1);
    await register(wd);
    await wd.click(await wd.find('[data-action="logout"]'));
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
    await wd.deleteSession();
  }
});
