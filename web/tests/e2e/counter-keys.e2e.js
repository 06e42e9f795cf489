// The counter by scanner and keyboard in the real window, the keys sent
// through the X server (XTest) as a scanner and a cashier send them: a
// scanner types 5 ms apart and ends its code with Enter. The shell tells a
// scanner's burst from typing; the page gets a known code once and none of
// its keys.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { cartCount, openShift, picture, signInToCounter, step, useTill, waitFor } from './support.js';

const till = useTill();

const BREAD = '3830001000028';
const ESPRESSO = '3830001000011';

// Keys through the X server to the focused window.
function x(...args) {
  const run = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 30000 });
  assert.equal(run.status, 0, `xdotool ${args.join(' ')}: ${run.stderr}`);
}
// One xdotool run for the whole code and its Enter, as a scanner sends them.
const scanWithEnter = (code) => x('key', '--delay', '5', ...code, 'Return');
// xdotool types a newline as the character itself, not as Enter.
const scanWithNewline = (code) => x('type', '--delay', '5', `${code}\n`);
// A person types about 150 ms apart: xdotool splits the delay between a
// key's press and its release, so 300 sends keys 150 ms apart (150 sent them
// 77 ms apart, within the scanner's 100 ms gap).
const typeAsPerson = (text) => x('type', '--delay', '300', text);
// Keys each sent the given milliseconds after the one before, in one run:
// [['v', 0], ['i', 70], ...] (X key names).
const keysAt = (keys) => x(...keys.flatMap(([key, gap]) => [...(gap ? ['sleep', String(gap / 1000)] : []), 'key', '--delay', '1', key]));

const value = (wd, css) => wd.execute('const e = document.querySelector(arguments[0]); return e ? e.value : null;', [css]);
const focusedIs = (wd, css) => wd.execute('return document.activeElement === document.querySelector(arguments[0]);', [css]);
const SEARCH = '[data-screen="counter"] input[type="text"]';
const AMOUNT_GIVEN = '[data-field="amount-given"]';

async function lines(wd, n, what) {
  await waitFor(async () => (await cartCount(wd)) === n, { timeoutMs: 10000, what }).catch(async (e) => {
    const keys = await wd.execute('return JSON.stringify(window.__keys ?? null)');
    const shown = await wd.execute('return document.body.innerText').catch(() => '?');
    await picture(wd, `lines-${n}-not-reached`).catch(() => {});
    throw new Error(`${e.message}; the cart has ${await cartCount(wd)} lines; keys ${keys}; the window shows ${JSON.stringify(shown)}`, { cause: e });
  });
}

test('scanner and keyboard through the X server: Enter opens the shift, scans add their line every time and never stay in a field', async () => {
  const wd = await till.driver.open(till.driver.newDataDir());
  try {
    await signInToCounter(wd);

    step('Enter in the opening-cash field opens the shift');
    await wd.waitFind('input[role="switch"]');
    await waitFor(
      async () => {
        await wd.execute('const s = document.querySelector(\'input[role="switch"]\'); if (s && !s.checked) setTimeout(() => s.click(), 0);');
        return wd.execute('return document.querySelector(\'input[role="switch"]\')?.checked === true;');
      },
      { what: 'no end time' },
    );
    await wd.click(await wd.find('[role=dialog] input[aria-label^="Amount"]'));
    await waitFor(() => focusedIs(wd, '[role=dialog] input[aria-label^="Amount"]'), { what: 'the opening cash focused' });
    typeAsPerson('20');
    x('key', 'Return');
    await waitFor(() => wd.execute('return [...document.querySelectorAll("button")].some((b) => b.textContent.includes("Close Shift"));'), {
      what: 'the shift opened by Enter',
    });
    await waitFor(() => focusedIs(wd, SEARCH), { what: 'the focus back in the search box' });

    // What the page received and when, for a failure's message.
    await wd.execute(`window.__keys = []; window.addEventListener('keydown', (e) => window.__keys.push([e.key, e.code, Math.round(e.timeStamp), Math.round(performance.now()), e.target.tagName, e.isComposing, e.defaultPrevented]), true);`);
    // Each time the search list opens, among the keys.
    await wd.execute(
      `const box = document.querySelector(arguments[0]);
       new MutationObserver(() => { if (box.getAttribute('aria-expanded') === 'true') window.__keys.push(['list', box.value, Math.round(performance.now())]); })
         .observe(box, { attributes: true, attributeFilter: ['aria-expanded'] });`,
      [SEARCH],
    );
    const keysSince = (from) => wd.execute('return window.__keys.slice(arguments[0]);', [from]);
    const seen = () => wd.execute('return window.__keys.length;');
    // The list never opens during scans: none of their keys reaches the page.
    const listedInScans = async (from) => {
      const keys = await keysSince(from);
      return keys.some((k) => k[0] === 'list') ? `the search list opened over the cart during a scan; keys ${JSON.stringify(keys)}` : '';
    };
    step('scans right after the shift opened, ending with Enter, with a newline, and across a page busy for 450 ms');
    const scansFrom = await seen();
    scanWithEnter(BREAD);
    await lines(wd, 1, 'the scan ending with Enter');
    scanWithNewline(BREAD);
    await lines(wd, 2, 'the scan ending with a newline');
    await wd.execute('setTimeout(() => { const end = performance.now() + 450; while (performance.now() < end); }, 30);');
    scanWithEnter(BREAD);
    await lines(wd, 3, 'the scan across a busy page');
    assert.equal(await value(wd, SEARCH), '', 'the search box holds nothing of the scans');
    assert.equal(await listedInScans(scansFrom), '');

    step('a scan while searching');
    await wd.click(await wd.find(SEARCH));
    typeAsPerson('Esp');
    await waitFor(async () => (await value(wd, SEARCH)) === 'Esp', { what: 'Esp in the search box' });
    x('key', 'Down');
    await picture(wd, 'counter-search-marked');
    scanWithEnter(BREAD);
    await lines(wd, 4, 'the scan while searching');
    assert.equal(await value(wd, SEARCH), 'Esp');
    assert.ok(await focusedIs(wd, SEARCH));
    await picture(wd, 'counter-after-scan-while-searching');

    step('a scan while the amount given has the focus');
    await wd.click(await wd.find(AMOUNT_GIVEN));
    await wd.execute('document.querySelector(arguments[0]).select();', [AMOUNT_GIVEN]);
    typeAsPerson('20');
    await waitFor(async () => (await value(wd, AMOUNT_GIVEN)) === '20', { what: '20 given' });
    scanWithEnter(BREAD);
    await lines(wd, 5, 'the scan while the amount given had the focus');
    assert.equal(await value(wd, AMOUNT_GIVEN), '20');

    step('a scan some 20 ms after keys typed into the amount given joins their burst, and still adds its line');
    await wd.execute('document.querySelector(arguments[0]).select();', [AMOUNT_GIVEN]);
    x('key', '3', 'sleep', '0.08', 'key', '0', 'sleep', '0.02', 'key', '--delay', '5', ...BREAD, 'Return');
    await lines(wd, 6, 'the scan right after typed keys');
    assert.equal(await value(wd, AMOUNT_GIVEN), '30');

    step('Backspace in the search box edits as typed while its list is open: the character before the caret, then the whole selection');
    await wd.click(await wd.find(SEARCH));
    await wd.execute('document.querySelector(arguments[0]).select();', [SEARCH]);
    typeAsPerson('Esxp');
    await waitFor(async () => (await value(wd, SEARCH)) === 'Esxp', { what: 'Esxp in the search box' });
    await waitFor(() => wd.execute('return document.querySelector(arguments[0]).getAttribute("aria-expanded") === "true";', [SEARCH]), { what: 'the list open' });
    for (const [keys, left] of [[['Left', 'BackSpace'], 'Esp'], [['ctrl+a', 'BackSpace'], '']]) {
      x('key', ...keys);
      await waitFor(async () => (await value(wd, SEARCH)) === left, { what: `"${left}" left by ${keys.join(' ')}` }).catch(async (e) => {
        throw new Error(`${e.message}; the box holds ${JSON.stringify(await value(wd, SEARCH))}`, { cause: e });
      });
    }

    step('a product chosen from the search list by keyboard empties the search box; the next scan opens no list');
    await wd.click(await wd.find(SEARCH));
    await wd.execute('document.querySelector(arguments[0]).select();', [SEARCH]);
    typeAsPerson('Esp');
    await waitFor(async () => (await value(wd, SEARCH)) === 'Esp', { what: 'Esp in the search box' });
    x('key', 'Down', 'Return');
    await lines(wd, 7, 'the product chosen by keyboard');
    assert.equal(await value(wd, SEARCH), '');
    const choiceFrom = await seen();
    scanWithEnter(BREAD);
    await lines(wd, 8, 'the scan after the keyboard choice');
    assert.equal(await listedInScans(choiceFrom), '');
    await picture(wd, 'counter-after-keyboard-choice-and-scan');

    step('a keyboard sale: F5, Enter');
    x('key', 'F5');
    await waitFor(() => wd.execute('return !!document.querySelector("[role=dialog]");'), { what: 'the confirmation' });
    x('key', 'Return');
    await lines(wd, 0, 'the sale registered');
    await waitFor(() => focusedIs(wd, SEARCH), { what: 'the focus back in the search box after the sale' });
    assert.equal(await value(wd, SEARCH), '', "the last sale's search text is cleared");

    step('a scan after the keyboard sale leaves the amount alone');
    scanWithEnter(BREAD);
    await lines(wd, 1, 'the scan after the sale');
    assert.equal(await value(wd, AMOUNT_GIVEN), '0');

    const lastLine = () => wd.execute('const rows = document.querySelectorAll(\'[data-testid="cart"] tr[data-line]\'); return rows.length ? rows[rows.length - 1].textContent : "";');
    const listOpen = () => wd.execute('return document.querySelector(arguments[0]).getAttribute("aria-expanded") === "true";', [SEARCH]);
    // "vil" at a person's pace but within the scanner's gap (a loaded
    // machine stretches xdotool's sleeps, and a gap over 100 ms would end
    // the burst), then a roll of two keys: one burst of five keys, no code.
    step('typed "vil" 55 ms apart, "la" 20 ms apart, Enter 150 ms later: the search takes Village bread once');
    await wd.click(await wd.find(SEARCH));
    await waitFor(() => focusedIs(wd, SEARCH), { what: 'the search box focused' });
    keysAt([['v', 0], ['i', 55], ['l', 55], ['l', 55], ['a', 20], ['Return', 150]]);
    await lines(wd, 2, 'Village bread taken by Enter');
    // Until the scanner's timers for these keys have run out: nothing of
    // them may show up in the box afterwards.
    const lastKeyAt = await wd.execute('return window.__keys.filter((k) => k[0] !== "list").at(-1)[3];');
    await waitFor(() => wd.execute('return performance.now() > arguments[0];', [lastKeyAt + 1000]), { what: 'the keys\' timers run out' });
    assert.match(await lastLine(), /Village bread/);
    assert.equal(await value(wd, SEARCH), '');
    assert.equal(await listOpen(), false, 'the list closed after the choice');
    assert.equal(await cartCount(wd), 2);
    await picture(wd, 'counter-roll-then-enter');

    step('typed "phone" 25 ms apart, Enter 50 ms after the last key: no code, so the search takes it');
    keysAt([...'phone'].map((k, i) => [k, i ? 25 : 0]).concat([['Return', 50]]));
    await lines(wd, 3, 'Feature phone taken by Enter');
    assert.match(await lastLine(), /Feature phone/);
    assert.equal(await value(wd, SEARCH), '');

    step('typed "Espresso" 60 and 25 ms apart, Enter 120 ms later: the search takes it');
    keysAt([...'Espresso'].map((k, i) => [k, i === 0 ? 0 : i % 2 ? 60 : 25]).concat([['Return', 120]]));
    await lines(wd, 4, 'Espresso taken by Enter');
    assert.match(await lastLine(), /Espresso/);
    assert.equal(await value(wd, SEARCH), '');
    assert.equal(await listOpen(), false, 'the list closed after the choice');

    step('keys over a selection replace it: "1,5" over the selected quantity 1, "80" over the refused amount 8');
    x('key', 'F2');
    const quantity = '[data-testid="cart"] tr[data-line]:last-child input[aria-label="quantity"]';
    await waitFor(() => focusedIs(wd, quantity), { what: 'F2 in the last quantity' });
    typeAsPerson('1,5');
    await waitFor(async () => (await value(wd, quantity)) === '1.5', { what: 'the quantity 1.5' }).catch(async (e) => {
      throw new Error(`${e.message}; it holds ${await value(wd, quantity)}`, { cause: e });
    });
    await wd.click(await wd.find(AMOUNT_GIVEN));
    await wd.execute('document.querySelector(arguments[0]).select();', [AMOUNT_GIVEN]);
    typeAsPerson('8');
    await waitFor(async () => (await value(wd, AMOUNT_GIVEN)) === '8', { what: '8 given' });
    await wd.click(await wd.find('[data-action="register"]'));
    await waitFor(() => wd.execute('return !!document.querySelector("[role=alert]");'), { what: 'the short amount refused' });
    await waitFor(() => focusedIs(wd, AMOUNT_GIVEN), { what: 'the refused amount focused' });
    typeAsPerson('80');
    await waitFor(async () => (await value(wd, AMOUNT_GIVEN)) === '80', { what: 'the amount given 80' }).catch(async (e) => {
      throw new Error(`${e.message}; it holds ${await value(wd, AMOUNT_GIVEN)}`, { cause: e });
    });
    await picture(wd, 'counter-typed-over-selection');
    await wd.click(await wd.find('[data-action="register"]'));
    await lines(wd, 0, 'the sale with 80 given');
    // 0.80 + 0.80 + 49.90 + 1.5 kg at 18.50 = 79.25 to pay (no rounding at 5 cents).
    await waitFor(async () => /0\.75/.test(await wd.execute('return document.querySelector(\'[data-testid="change"]\')?.textContent ?? "";')), { what: 'the change 0.75' });
  } finally {
    await wd.deleteSession();
  }
});

// Where a point of an element lies on the screen (`along` its width: 0.5 its
// middle), read from a pointer move over the page.
async function onScreen(wd, css, along = 0.5) {
  const [cx, cy] = await wd.execute(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width * arguments[1]), Math.round(r.top + r.height / 2)];',
    [css, along],
  );
  await wd.execute('window.__pageAt = null; window.addEventListener("mousemove", (e) => { window.__pageAt = [e.screenX - e.clientX, e.screenY - e.clientY]; }, { once: true });');
  x('mousemove', '--sync', String(cx + 1), String(cy + 1));
  x('mousemove', '--sync', String(cx), String(cy));
  const [dx, dy] = await waitFor(() => wd.execute('return window.__pageAt;'), { what: 'the pointer over the page' });
  return [cx + dx, cy + dy];
}

// A busy machine hands the page each key late: here every key costs the
// page 70 ms. A scan typed a second after a corrected quantity, then the
// cashier's click 0.8 s later, amount given and Register: the sale booked is
// the cart the cashier saw, the scan's keys nowhere in a field.
test('on a page slow with every key, a scan after a corrected quantity and the clicks after it book what the cart shows', async () => {
  const dataDir = till.driver.newDataDir();
  const wd = await till.driver.open(dataDir);
  try {
    await signInToCounter(wd);
    await openShift(wd);
    await waitFor(() => focusedIs(wd, SEARCH), { what: 'the focus in the search box' });
    scanWithEnter(BREAD);
    await lines(wd, 1, 'the bread scanned');
    // After the 0 it holds: 50 makes 050.
    const [gx, gy] = await onScreen(wd, AMOUNT_GIVEN, 0.95);
    const [rx, ry] = await onScreen(wd, '[data-action="register"]');
    await wd.execute("window.addEventListener('keydown', () => { const end = performance.now() + 70; while (performance.now() < end); }, true);");
    step('F2, 12, Enter; a second later the espresso scanned; 0.8 s later a click into Amount given, 50, Register');
    x(
      'key', '--delay', '10', 'F2', '1', '2', 'Return',
      'sleep', '1', 'key', '--delay', '3', ...ESPRESSO, 'Return',
      'sleep', '0.8', 'mousemove', String(gx), String(gy), 'click', '1',
      'sleep', '0.3', 'key', '--delay', '100', '5', '0',
      'sleep', '0.3', 'mousemove', String(rx), String(ry), 'click', '1',
    );
    await lines(wd, 0, 'the sale registered');
    const sold = await waitFor(async () => (await till.cloud.control('GET', 'state')).sales?.[0], { what: 'the sale at the cloud' });
    assert.deepEqual(
      sold.sales.map((l) => [l.productName, Number(l.quantity)]),
      [['Village bread', 12], ['Espresso beans 1 kg', 1]],
    );
    assert.equal(Number(sold.amountGiven), 50);
    await waitFor(async () => /21\.90/.test(await wd.execute('return document.querySelector(\'[data-testid="change"]\')?.textContent ?? "";')), {
      what: 'the change 21.90',
    });
    // The clicks waited for the keys before them, never for nothing.
    const log = fs.readFileSync(path.join(dataDir, 'com.marlune-sales', 'logs', 'Marlune.log'), 'utf8');
    assert.doesNotMatch(log, /without the page's word/);
  } finally {
    await wd.deleteSession();
  }
});
