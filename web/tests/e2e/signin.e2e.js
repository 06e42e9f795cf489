// Start-up and sign-in in the real till window against the development
// cloud, and the till login that follows: its first keys and what stays put.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { clickInPage, dialogOpen, dialogText, picture, screenOf, signIn, startDevcloud, step, storedOnDisk, useTill, waitFor, waitScreen, xdotool } from './support.js';

const till = useTill();

const alertText = (wd) =>
  waitFor(
    async () => {
      const alerts = await wd.findAll('[role="alert"]');
      return alerts.length ? wd.text(alerts[0]) : null;
    },
    { what: 'a message' },
  );

test('without a session the till shows sign-in; a wrong password, an unknown user and a locked account show their texts', async () => {
  const wd = await till.driver.open(till.driver.newDataDir());
  try {
    await waitScreen(wd, 'sign-in');
    await picture(wd, 'sign-in');
    const cases = [
      ['demo@marlune.test', 'not-the-password', 'Failed to login. Please check if your username and password are correct.'],
      ['nobody@marlune.test', 'whatever-1', 'There is no account asociated to this username.'],
      ['locked@marlune.test', 'Locked-demo-1', 'Your account has been temporarily deactivated due to too many attempts. Try again later.'],
    ];
    for (const [email, password, text] of cases) {
      await signIn(wd, email, password);
      assert.equal(await alertText(wd), text, email);
    }
    const answers = (await till.cloud.records('directory')).map((r) => `${r.target}:${r.status}`);
    assert.ok(answers.includes('RespondToAuthChallenge:NotAuthorizedException'));
    assert.ok(answers.includes('InitiateAuth:UserNotFoundException'));
    assert.ok(answers.includes('InitiateAuth:TooManyFailedAttemptsException'));
    assert.equal(await screenOf(wd), 'sign-in');
  } finally {
    await wd.deleteSession();
  }
});

test('the new-password challenge is answered and the account reaches the till login', async () => {
  const wd = await till.driver.open(till.driver.newDataDir());
  try {
    await signIn(wd, 'new@marlune.test', 'Temporary-1');
    assert.equal(await alertText(wd), 'Please create a new password to login.');
    const fresh = await wd.waitFind('input[aria-label="New Password"]');
    await wd.type(fresh, 'Chosen-password-1\uE007');
    await waitScreen(wd, 'till-login');
    const targets = (await till.cloud.records('directory')).map((r) => r.challenge).filter(Boolean);
    assert.deepEqual(targets, ['PASSWORD_VERIFIER', 'NEW_PASSWORD_REQUIRED']);
  } finally {
    await wd.deleteSession();
  }
});

test('a good sign-in reaches the till login; a restart with the stored session and the cloud stopped starts offline on the till login', async () => {
  const dataDir = till.driver.newDataDir();
  let wd = await till.driver.open(dataDir);
  try {
    await waitScreen(wd, 'sign-in');
    await signIn(wd, 'demo@marlune.test', 'Marlune-demo-1');
    await waitScreen(wd, 'till-login');
    assert.equal(await wd.text(await wd.find('[data-testid="display-name"]')), 'Dea Krasniqi');
    await picture(wd, 'till-login');
    const graphql = await till.cloud.records('graphql');
    assert.ok(graphql.some((r) => r.operationName === 'GetBusinessDetails' && r.status === 'ok'));
    await waitFor(() => storedOnDisk(dataDir, 'LastAuthUser'), { what: 'the session on disk' });
  } finally {
    await wd.deleteSession();
  }

  await till.cloud.stop();
  try {
    wd = await till.driver.open(dataDir);
    try {
      // Offline, each cloud call first runs out its retries.
      try {
        await waitScreen(wd, 'till-login', 90000);
      } catch (e) {
        const logs = path.join(dataDir, 'com.marlune-sales', 'logs');
        const tail = fs.existsSync(logs) ? fs.readdirSync(logs).map((f) => fs.readFileSync(path.join(logs, f), 'utf8').slice(-1500)) : [];
        throw new Error(`${e.message}\nlog: ${tail.join("\n")}`, { cause: e });
      }
      assert.equal(await wd.text(await wd.find('[data-testid="display-name"]')), 'Dea Krasniqi');
      await picture(wd, 'till-login-offline');
    } finally {
      await wd.deleteSession();
    }
  } finally {
    till.cloud = await startDevcloud();
  }
});

// The first PIN after the sign-in, all by keys through the X server: the
// branch taken by Enter in the chooser, a wrong PIN typed with its Enter.
test("by keys through the X server: the branch chosen by Enter, its focus ring whole; a wrong PIN typed with Enter is answered and its answer stays until the next Enter; the right PIN typed 10 ms a key opens the counter", async () => {
  const wd = await till.driver.open(till.driver.newDataDir());
  const focused = () => wd.execute('const a = document.activeElement; return a ? (a.textContent || a.tagName) : null;');
  const explained = async (run) => {
    try {
      return await run();
    } catch (e) {
      const shown = await wd.execute('return [document.activeElement?.outerHTML.slice(0, 200), document.body.innerText]').catch(() => '?');
      throw new Error(`${e.message}; focus and window: ${JSON.stringify(shown)}`, { cause: e });
    }
  };
  try {
    await waitScreen(wd, 'sign-in');
    await signIn(wd, 'demo@marlune.test', 'Marlune-demo-1');
    await waitScreen(wd, 'till-login');
    step('the branch chooser: its first branch has the focus, its ring drawn whole; Enter takes it');
    await explained(() => waitFor(async () => ((await focused()) ?? '').includes('Prishtin'), { what: 'the focus on the first branch' }));
    await waitFor(() => wd.execute('return !document.querySelector("[role=dialog] [data-transition]");'), { what: 'the chooser settled' });
    await picture(wd, 'branch-focus');
    // The ring around the focused branch, as its outline is drawn, inside
    // what the list shows (it clips what lies outside its padding box).
    const ring = await wd.execute(`const b = document.activeElement;
      const list = b.closest('ul');
      const s = getComputedStyle(b);
      const out = parseFloat(s.outlineWidth) + parseFloat(s.outlineOffset);
      const r = b.getBoundingClientRect();
      const l = list.getBoundingClientRect();
      const clip = { left: l.left + list.clientLeft, top: l.top + list.clientTop, right: l.left + list.clientLeft + list.clientWidth, bottom: l.top + list.clientTop + list.clientHeight };
      return { style: s.outlineStyle, out, hidden: [clip.left - (r.left - out), clip.top - (r.top - out), r.right + out - clip.right, r.bottom + out - clip.bottom].map((d) => Math.max(0, Math.round(d * 10) / 10)) };`);
    assert.notEqual(ring.style, 'none', 'the focused branch draws a ring');
    assert.ok(ring.out > 0, 'the ring lies outside the button');
    assert.deepEqual(ring.hidden, [0, 0, 0, 0], `px of the ring cut off at the left, top, right and bottom (ring ${ring.out} px)`);
    xdotool('key', 'Return');
    await explained(() =>
      waitFor(() => wd.execute('return !!document.querySelector("[data-pad]") && !document.querySelector("[data-screen=till-login] [aria-busy=true]") && !document.querySelector("[role=dialog]");'), {
        what: 'the branch chosen and the staff loaded',
      }),
    );
    await wd.execute('window.__enterUps = 0; window.addEventListener("keyup", (e) => { if (e.key === "Enter") window.__enterUps += 1; }, { capture: true });');

    step('a wrong PIN typed with Enter, as a cashier types it: the answer stays');
    xdotool('key', '--delay', '150', '1', '1', '1', '1', '1', 'Return');
    await waitFor(() => wd.execute('return window.__enterUps >= 1;'), { what: 'the Enter let go' });
    await explained(() => waitFor(async () => ((await dialogText(wd)) ?? '').includes('Incorrect password'), { what: 'the PIN error' }));
    await picture(wd, 'pin-error-after-branch');
    step('the next Enter closes it, the one after checks the PIN again, the next closes that answer');
    xdotool('key', 'Return');
    await explained(() => waitFor(async () => !(await dialogOpen(wd)), { what: 'the PIN error closed by Enter' }));
    assert.equal(await wd.execute('return document.querySelector("[data-testid=pin-digits]").textContent;'), '*****');
    xdotool('key', 'Return');
    await explained(() => waitFor(async () => ((await dialogText(wd)) ?? '').includes('Incorrect password'), { what: 'the PIN checked again by Enter' }));
    xdotool('key', 'Return');
    await explained(() => waitFor(async () => !(await dialogOpen(wd)), { what: 'the second PIN error closed by Enter' }));

    step("the digits deleted, then the cashier's PIN typed 10 ms a key");
    xdotool('key', '--delay', '30', 'BackSpace', 'BackSpace', 'BackSpace', 'BackSpace', 'BackSpace');
    await waitFor(() => wd.execute('return document.querySelector("[data-testid=pin-digits]").textContent === "_____";'), { what: 'the digits deleted' });
    await wd.execute('localStorage.setItem("marlune.printerPrompted", "1");');
    xdotool('type', '--delay', '10', '12345');
    await waitScreen(wd, 'counter');
  } finally {
    await wd.deleteSession();
  }
});

async function windowSize(wd, width, height) {
  await wd.call('POST', wd.s('/window/rect'), { width, height });
  await waitFor(() => wd.execute('return innerWidth === arguments[0] && innerHeight === arguments[1];', [width, height]), {
    what: `a ${width}x${height} window`,
  });
}

// Where the PIN pad's mode tabs lie, each box rounded to a tenth of a px.
const tabBoxes = (wd) =>
  wd.execute(
    'return [...document.querySelectorAll("[data-screen=till-login] [role=tab]")].map((t) => { const r = t.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10); });',
  );

test("the PIN pad's mode tabs stay put when the manager's password is chosen and when Offline shows, at 1280x800 and 1024x768", async () => {
  for (const [width, height] of [
    [1280, 800],
    [1024, 768],
  ]) {
    const at = `${width}x${height}`;
    const wd = await till.driver.open(till.driver.newDataDir());
    try {
      await windowSize(wd, width, height);
      await waitScreen(wd, 'sign-in');
      await signIn(wd, 'demo@marlune.test', 'Marlune-demo-1');
      await waitScreen(wd, 'till-login');
      await clickInPage(wd, 'Prishtin');
      await waitFor(() => wd.execute('return !document.querySelector("[data-screen=till-login] [aria-busy=true]") && !document.querySelector("[role=dialog]");'), {
        what: 'the staff loaded',
      });
      await waitFor(async () => (await tabBoxes(wd)).length === 2, { what: 'the mode tabs' });
      const pinTabs = await tabBoxes(wd);
      await picture(wd, `till-login-pin-${at}`);

      step(`${at}: Offline shows`);
      await wd.execute('window.dispatchEvent(new Event("offline"));');
      await waitFor(() => wd.execute('return document.querySelector("[data-screen=till-login]").innerText.includes("Offline");'), { what: 'Offline shown' });
      assert.deepEqual(await tabBoxes(wd), pinTabs, `${at}: the tabs with Offline shown`);
      await picture(wd, `till-login-offline-${at}`);
      await wd.execute('window.dispatchEvent(new Event("online"));');
      await waitFor(() => wd.execute('return !document.querySelector("[data-screen=till-login]").innerText.includes("Offline");'), { what: 'online again' });

      step(`${at}: the manager's password`);
      await clickInPage(wd, 'Manager / admin (password)');
      await wd.waitFind('#account-password');
      assert.deepEqual(await tabBoxes(wd), pinTabs, `${at}: the tabs in password mode`);
      await picture(wd, `till-login-password-${at}`);
      await clickInPage(wd, 'Employee (PIN)');
      await wd.waitFind('[data-pad="1"]');
      assert.deepEqual(await tabBoxes(wd), pinTabs, `${at}: the tabs back in PIN mode`);
    } finally {
      await wd.deleteSession();
    }
  }
});
