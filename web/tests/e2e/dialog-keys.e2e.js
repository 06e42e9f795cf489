// The till's one-button and warning dialogs by keyboard in the real window,
// the keys sent through the X server: Enter presses the dialog's main button
// and the focus stays in the open dialog. The Enter that ends a typed PIN is
// the PIN's: it neither closes the PIN error nor acts on the counter's Shift
// Details. The PIN pad hides the digits again for the cashier after a logout.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { clickButton, clickInPage, dialogOpen, dialogText, openShift, pick, picture, register, signIn, step, useTill, waitFor, waitScreen } from './support.js';

const till = useTill();

// Keys through the X server to the focused window.
function x(...args) {
  const run = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 30000 });
  assert.equal(run.status, 0, `xdotool ${args.join(' ')}: ${run.stderr}`);
}
const typeAsPerson = (text) => x('type', '--delay', '150', text);

const pinShown = (wd) => wd.execute('return document.querySelector("[data-testid=pin-digits]")?.textContent ?? null;');
// The focused element's text when it is inside the topmost dialog, else null.
const focusInDialog = (wd) =>
  wd.execute(`const d = [...document.querySelectorAll('[role=dialog]')].pop();
              const a = document.activeElement;
              return d && a && d.contains(a) ? (a.textContent || a.getAttribute('role') || a.tagName) : null;`);

async function explained(wd, run) {
  try {
    return await run();
  } catch (e) {
    const shown = await wd.execute('return [document.activeElement?.outerHTML.slice(0, 200), document.body.innerText]').catch(() => '?');
    throw new Error(`${e.message}; focus and window: ${JSON.stringify(shown)}`, { cause: e });
  }
}

test("by keys through the X server: the PIN's own Enter leaves its error and the Shift Details alone; the PIN error, a bill of the day, Instructions and the logout warning answer Enter; the PIN pad hides the digits again", async () => {
  const wd = await till.driver.open(till.driver.newDataDir());
  try {
    await waitScreen(wd, 'sign-in');
    await signIn(wd, 'demo@marlune.test', 'Marlune-demo-1');
    await waitScreen(wd, 'till-login');
    await clickButton(wd, 'Prishtin');
    await waitFor(() => wd.execute('return !document.querySelector("[data-screen=till-login] [aria-busy=true]") && !document.querySelector("[role=dialog]");'), {
      what: 'the staff loaded',
    });
    await wd.execute('localStorage.setItem("marlune.printerPrompted", "1");');

    // The keys a cashier lets go of, counted by the page: the keys
    // themselves may be taken before anything else sees them.
    await wd.execute('window.__enterUps = 0; window.addEventListener("keyup", (e) => { if (e.key === "Enter") window.__enterUps += 1; }, { capture: true });');
    const enterLetGo = (n) => waitFor(() => wd.execute('return window.__enterUps >= arguments[0];', [n]), { what: `Enter let go ${n} times` });

    step("a wrong PIN typed and Enter in the typing's pace: that Enter is the PIN's and leaves the error open");
    await wd.click(await wd.find('[data-testid="pin-prompt"]'));
    x('key', '--delay', '150', '9', '9', '9', '9', '9', 'Return');
    await enterLetGo(1);
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes('Incorrect password'), { what: 'the PIN error' });
    await explained(wd, () => waitFor(async () => (await focusInDialog(wd)) === 'Close', { what: "the focus on the message's Close" }));
    await picture(wd, 'pin-error');
    assert.match(await dialogText(wd), /Incorrect password/, "the PIN's own Enter leaves the error open");
    step('the next Enter closes it');
    x('key', 'Return');
    await explained(wd, () => waitFor(async () => !(await dialogOpen(wd)), { what: 'the PIN error closed by Enter' }));
    assert.equal(await pinShown(wd), '*****', 'the digits stay after a wrong PIN');

    // A busy page: the script thread taken by long tasks just as the error
    // closes, while it still comes in (its fade under way). Three times, as
    // the closed dialog stayed on the screen only most of the time.
    step('the PIN error closed as it comes in, the page busy: it goes');
    for (let round = 1; round <= 3; round += 1) {
      await wd.execute(`const pad = (d) => document.querySelector('[data-pad="' + d + '"]').click();
        for (const d of '<<<<<9999') pad(d);
        const opened = new MutationObserver(() => {
          const panel = document.querySelector('[data-dialog=message]')?.parentElement;
          if (!panel) return;
          opened.disconnect();
          panel.addEventListener('transitionstart', () => {
            const tasks = new MessageChannel();
            tasks.port1.onmessage = () => { const end = performance.now() + 25; while (performance.now() < end); };
            for (let i = 0; i < 10; i += 1) tasks.port2.postMessage(0);
            panel.querySelector('button').click();
          }, { once: true });
        });
        opened.observe(document.body, { subtree: true, childList: true });
        pad('9');`);
      await explained(wd, () => waitFor(async () => !(await dialogOpen(wd)), { what: `the PIN error closed as it came in (${round})` }));
    }
    x('key', '--delay', '60', 'BackSpace', 'BackSpace', 'BackSpace', 'BackSpace', 'BackSpace');
    await waitFor(async () => (await pinShown(wd)) === '_____', { what: 'the digits deleted' });

    step('the digits shown by the eye; the PIN typed and Enter held down: the counter opens, its Shift Details untouched by that Enter');
    await wd.click(await wd.find('button[aria-label="Show password"]'));
    typeAsPerson('12');
    await waitFor(async () => (await pinShown(wd)) === '12___', { what: 'the digits shown' });
    x('key', '--delay', '150', '3', '4', '5', 'keydown', 'Return', 'sleep', '1', 'keyup', 'Return');
    await waitScreen(wd, 'counter');
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes('Shift Details'), { what: 'the Shift Details' });
    await enterLetGo(2);
    // Drawn twice more: an answer to that Enter would show by now.
    await wd.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    assert.doesNotMatch(await dialogText(wd), /End time must be/, "the PIN's Enter and its repeats did not press Open Shift");
    step("the cashier's next Enter is the dialog's");
    x('key', 'Return');
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes('End time must be at least 10 minutes in the future.'), { what: 'Open Shift pressed by the next Enter' });

    await openShift(wd);
    await pick(wd, 'Espresso', 1);
    await register(wd);

    step("a bill of the day by keys: the focus stays in it, Enter goes back to the list");
    await clickInPage(wd, 'Shift Bills');
    await waitFor(() => wd.execute('return !!document.querySelector("[role=dialog] li button");'), { what: "the day's bills" });
    await explained(wd, () => waitFor(async () => (await focusInDialog(wd)) !== null, { what: 'the focus in the bills' }));
    x('key', 'Tab');
    await explained(wd, () => waitFor(() => wd.execute('return !!document.activeElement?.matches("[role=dialog] li:first-child button");'), { what: 'the first bill focused' }));
    x('key', 'Return');
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes('Espresso'), { what: 'the bill' });
    // Once the list has faded out behind it, the focus is still on the bill's Close.
    await waitFor(() => wd.execute('return document.querySelectorAll("[role=dialog]").length === 1;'), { what: 'the list gone' });
    await explained(wd, () => waitFor(async () => (await focusInDialog(wd)) === 'Close', { what: "the focus on the bill's Close" }));
    await picture(wd, 'bill-by-keys');
    x('key', 'Return');
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes('Shift Report'), { what: 'back to the list' });
    await waitFor(() => wd.execute('return document.querySelectorAll("[role=dialog]").length === 1;'), { what: 'the bill gone' });
    await explained(wd, () => waitFor(async () => (await focusInDialog(wd)) !== null, { what: 'the focus in the list' }));
    x('key', 'Escape');
    await explained(wd, () => waitFor(async () => !(await dialogOpen(wd)), { what: 'the bills closed' }));

    step('Instructions: Enter closes them');
    await clickInPage(wd, 'Instructions');
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes('to register sales'), { what: 'the instructions' });
    await explained(wd, () => waitFor(async () => (await focusInDialog(wd)) === 'Close', { what: "the focus on the instructions' Close" }));
    x('key', 'Return');
    await explained(wd, () => waitFor(async () => !(await dialogOpen(wd)), { what: 'the instructions closed by Enter' }));

    step('the logout warning: Enter logs the cashier out; the PIN pad hides the digits again');
    await pick(wd, 'Espresso', 1);
    await clickInPage(wd, 'Logout');
    await waitFor(async () => ((await dialogText(wd)) ?? '').includes('Warning'), { what: 'the logout warning' });
    await explained(wd, () => waitFor(async () => (await focusInDialog(wd)) === 'Logout', { what: "the focus on the warning's Logout" }));
    x('key', 'Return');
    await waitScreen(wd, 'till-login');
    assert.ok(await wd.execute('return !!document.querySelector(\'button[aria-label="Show password"]\');'), 'the eye is back to hidden');
    await wd.click(await wd.find('[data-testid="pin-prompt"]'));
    typeAsPerson('1');
    await waitFor(async () => (await pinShown(wd)) === '*____', { what: 'the next digit hidden' });
    await picture(wd, 'pin-after-logout');
  } finally {
    await wd.deleteSession();
  }
});
