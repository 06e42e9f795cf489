// Start-up and sign-in in the real till window against the development cloud.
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

// Pictures for a person to look at, when asked for.
async function picture(wd, name) {
  const dir = process.env.MARLUNE_E2E_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${name}.png`), await wd.screenshot());
}

// True once the web view's storage on disk holds the text: the driver ends
// the program with SIGKILL, so a restart test first waits for the session to
// be written.
function storedOnDisk(dataDir, text) {
  const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  const walk = (dir) =>
    fs.readdirSync(dir, { withFileTypes: true }).some((e) => {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) return walk(p);
      const bytes = fs.readFileSync(p);
      return needles.some((n) => bytes.includes(n));
    });
  const root = path.join(dataDir, 'com.marlune-sales', 'webview');
  return fs.existsSync(root) && walk(root);
}

const screenOf = (wd) =>
  wd.execute('const s = document.querySelector("[data-screen]"); return s ? s.getAttribute("data-screen") : null;');

async function waitScreen(wd, name, timeoutMs = 40000) {
  try {
    await waitFor(async () => (await screenOf(wd)) === name, { timeoutMs, what: `the ${name} screen` });
  } catch (e) {
    const shown = await wd.execute('return document.body.innerText').catch(() => '?');
    throw new Error(`${e.message}; the window shows ${JSON.stringify(await screenOf(wd).catch(() => null))}: ${shown}`, { cause: e });
  }
}

async function signIn(wd, email, password) {
  const emailField = await wd.waitFind('input[aria-label="Email"]');
  const passwordField = await wd.find('input[aria-label="Password"]');
  await wd.clear(emailField);
  await wd.clear(passwordField);
  await wd.type(emailField, email);
  await wd.type(passwordField, password);
  await wd.click(await wd.find('button[type="submit"]'));
}

const alertText = (wd) =>
  waitFor(
    async () => {
      const alerts = await wd.findAll('[role="alert"]');
      return alerts.length ? wd.text(alerts[0]) : null;
    },
    { what: 'a message' },
  );

test('without a session the till shows sign-in; a wrong password, an unknown user and a locked account show their texts', async () => {
  const wd = await driver.open(driver.newDataDir());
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
    const answers = (await cloud.records('directory')).map((r) => `${r.target}:${r.status}`);
    assert.ok(answers.includes('RespondToAuthChallenge:NotAuthorizedException'));
    assert.ok(answers.includes('InitiateAuth:UserNotFoundException'));
    assert.ok(answers.includes('InitiateAuth:TooManyFailedAttemptsException'));
    assert.equal(await screenOf(wd), 'sign-in');
  } finally {
    await wd.deleteSession();
  }
});

test('the new-password challenge is answered and the account reaches the till login', async () => {
  const wd = await driver.open(driver.newDataDir());
  try {
    await signIn(wd, 'new@marlune.test', 'Temporary-1');
    assert.equal(await alertText(wd), 'Please create a new password to login.');
    const fresh = await wd.waitFind('input[aria-label="New Password"]');
    await wd.type(fresh, 'Chosen-password-1\uE007');
    await waitScreen(wd, 'till-login');
    const targets = (await cloud.records('directory')).map((r) => r.challenge).filter(Boolean);
    assert.deepEqual(targets, ['PASSWORD_VERIFIER', 'NEW_PASSWORD_REQUIRED']);
  } finally {
    await wd.deleteSession();
  }
});

test('a good sign-in reaches the till login; a restart with the stored session and the cloud stopped starts offline on the till login', async () => {
  const dataDir = driver.newDataDir();
  let wd = await driver.open(dataDir);
  try {
    await waitScreen(wd, 'sign-in');
    await signIn(wd, 'demo@marlune.test', 'Marlune-demo-1');
    await waitScreen(wd, 'till-login');
    assert.equal(await wd.text(await wd.find('[data-testid="display-name"]')), 'Dea Krasniqi');
    await picture(wd, 'till-login');
    const graphql = await cloud.records('graphql');
    assert.ok(graphql.some((r) => r.operationName === 'GetBusinessDetails' && r.status === 'ok'));
    await waitFor(() => storedOnDisk(dataDir, 'LastAuthUser'), { what: 'the session on disk' });
  } finally {
    await wd.deleteSession();
  }

  await cloud.stop();
  try {
    wd = await driver.open(dataDir);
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
    cloud = await startDevcloud();
  }
});
