// What the end-to-end tests of the real till window share: the development
// cloud and the window driver for a file of tests, and the steps a person
// takes at the till.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, beforeEach } from 'node:test';
import { startDevcloud as startCloudProcess } from '../../../devcloud/test-support/devcloud-process.js';
import { startDriver as startDriverProcess } from '../../../devcloud/test-support/till-window.js';
import { waitFor } from '../../../devcloud/test-support/webdriver.js';

export { waitFor };

// Everything a test file starts that keeps its process alive (servers,
// child processes) is ended once its tests are done, passed or failed: a
// test that fails before it hands back what it started still ends its file
// at once, with its failure, instead of leaving it waiting for ever.
const running = new Set();
after(async () => {
  const stops = [...running].reverse();
  running.clear();
  for (const stop of stops) await stop();
});

// Runs `stop` when the file's tests are done, unless the answered function
// (the test's own stop, which runs it) has run it before.
function untilFileEnds(stop) {
  let stopped;
  const once = () => {
    running.delete(once);
    stopped ??= stop();
    return stopped;
  };
  running.add(once);
  return once;
}

// The development cloud as a child process, ended with the file at the latest.
export async function startDevcloud(options) {
  const cloud = await startCloudProcess(options);
  return { ...cloud, stop: untilFileEnds(() => cloud.stop()) };
}

// The window driver, ended with the file at the latest.
export async function startDriver(options) {
  const driver = await startDriverProcess(options);
  return { ...driver, stop: untilFileEnds(() => driver.stop()) };
}

// One development cloud (reset before each test) and one window driver for
// the file. The returned object's fields are filled once `before` has run;
// a test that stops the cloud puts a new one in `cloud`.
export function useTill({ cloud = true, seed } = {}) {
  const till = { driver: null, cloud: null };
  before(async () => {
    if (cloud) till.cloud = await startDevcloud(seed ? { seed } : {});
    till.driver = await startDriver();
  });
  // A till whose program crashed under a test fails that test, whatever
  // the test itself saw (a crash while it waited, or after its last step).
  afterEach(() => {
    const crashed = till.driver?.crashed() ?? [];
    assert.deepEqual(crashed, [], `the till's program crashed under the test:\n${crashed.join('\n')}\n${till.driver.log().slice(-3000)}`);
  });
  after(async () => {
    await till.driver?.stop();
    await till.cloud?.stop();
  });
  if (cloud) {
    beforeEach(async () => {
      await till.cloud.control('POST', 'reset');
    });
  }
  return till;
}

// Pictures for a person to look at, when asked for.
export async function picture(wd, name) {
  const dir = process.env.MARLUNE_E2E_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${name}.png`), await wd.screenshot());
}

export const step = (what) => process.env.MARLUNE_E2E_STEPS && console.log(`# step: ${what}`);

export const screenOf = (wd) =>
  wd.execute('const s = document.querySelector("[data-screen]"); return s ? s.getAttribute("data-screen") : null;');

export async function waitScreen(wd, name, timeoutMs = 40000) {
  try {
    await waitFor(async () => (await screenOf(wd)) === name, { timeoutMs, what: `the ${name} screen` });
  } catch (e) {
    const shown = await wd.execute('return document.body.innerText').catch(() => '?');
    throw new Error(`${e.message}; the window shows ${JSON.stringify(await screenOf(wd).catch(() => null))}: ${shown}`, { cause: e });
  }
}

export async function signIn(wd, email, password) {
  const emailField = await wd.waitFind('input[aria-label="Email"]');
  const passwordField = await wd.find('input[aria-label="Password"]');
  await wd.clear(emailField);
  await wd.clear(passwordField);
  await wd.type(emailField, email);
  await wd.type(passwordField, password);
  await wd.click(await wd.find('button[type="submit"]'));
}

// Marks the first enabled button whose text holds `text` (in the topmost
// dialog when one is open), then clicks it as a person would: once that
// dialog has settled, as a dialog still rising moves its buttons away from
// the point the driver aimed at.
export async function clickButton(wd, text, timeoutMs = 30000) {
  await waitFor(
    () =>
      wd.execute(
        `document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
         const dialogs = [...document.querySelectorAll('[role=dialog]')];
         const scope = dialogs.length ? dialogs[dialogs.length - 1] : document;
         if (scope !== document && scope.querySelector('[data-transition]')) return false;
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
export async function clickWhenReady(wd, css) {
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

// Replaces what a field holds, as a cashier selecting it and typing.
export async function typeInto(wd, css, text) {
  const field = await wd.waitFind(css);
  await wd.click(field);
  await wd.execute('document.querySelector(arguments[0]).select();', [css]);
  await wd.type(field, text);
  try {
    await waitFor(() => wd.execute('return document.querySelector(arguments[0]).value === arguments[1];', [css, text]), {
      what: `${css} holding ${text}`,
    });
  } catch (e) {
    const focus = await wd.execute('const a = document.activeElement; return a ? a.outerHTML.slice(0, 300) : null;');
    throw new Error(`${e.message}; the focus is on ${focus}`, { cause: e });
  }
}

// A click from a zero-delay timer in the page: the driver's own click may not
// come back while React handles it.
export const press = (wd, css) =>
  waitFor(
    () => wd.execute('const e = document.querySelector(arguments[0]); if (!e || e.disabled) return false; setTimeout(() => e.click(), 0); return true;', [css]),
    { what: css },
  );

// True once the web view's storage on disk holds the text: the driver ends
// the program with SIGKILL, so a restart test first waits for what it needs
// to be written.
export function storedOnDisk(dataDir, text) {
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

// marlune-invoke is built beside the program.
const INVOKE = path.join(path.dirname(process.env.MARLUNE_BINARY ?? ''), 'marlune-invoke');

// One run of marlune-invoke on the till's data folder, with the same secret
// store as the window: the answers of the requests, in order.
// The page's database held by another process with a write open: the till's
// own writes wait (or fail) until release() ends that process.
export async function holdPageDatabase(dataDir) {
  const [file, key] = invoke(dataDir, [{ cmd: 'ensure_db_file' }, { cmd: 'get_db_key' }]);
  const child = spawn(INVOKE, ['--secrets=os'], { env: { ...process.env, XDG_DATA_HOME: dataDir }, stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.on('exit', resolve)));
  // A test that fails while it holds the database: the holder is ended.
  const end = untilFileEnds(() => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    return exited;
  });
  const lines = [];
  let rest = '';
  child.stdout.on('data', (chunk) => {
    rest += chunk;
    const parts = rest.split('\n');
    rest = parts.pop();
    lines.push(...parts.filter(Boolean).map((l) => JSON.parse(l)));
  });
  const alias = `sqlite:${file.ok}`;
  const send = (r) => child.stdin.write(`${JSON.stringify(r)}\n`);
  send({ plugin: 'sql', cmd: 'load', args: { db: `sqlite:${key.ok}:${file.ok}`, extensions: [] } });
  send({ plugin: 'sql', cmd: 'begin_transaction', args: { dbAlias: alias } });
  const [, begun] = await waitFor(() => (lines.length >= 2 ? lines : null), { what: 'a transaction on the page database' });
  assert.ok(begun.ok, JSON.stringify(begun));
  send({ plugin: 'sql', cmd: 'execute', args: { dbAlias: alias, query: 'DELETE FROM daily_reports WHERE 0', values: [], txId: begun.ok } });
  const [, , written] = await waitFor(() => (lines.length >= 3 ? lines : null), { what: 'the page database held' });
  assert.ok(!written.err, JSON.stringify(written));
  return {
    release: async () => {
      send({ plugin: 'sql', cmd: 'rollback_transaction', args: { txId: begun.ok } });
      child.stdin.end();
      await exited;
      await end();
    },
  };
}

export function invoke(dataDir, requests) {
  const run = spawnSync(INVOKE, ['--secrets=os'], {
    input: requests.map((r) => JSON.stringify(r)).join('\n'),
    env: { ...process.env, XDG_DATA_HOME: dataDir },
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.equal(run.status, 0, run.stderr);
  const answers = run.stdout.trim().split('\n').map((l) => JSON.parse(l));
  return answers.sort((a, b) => a.line - b.line);
}

// ---------------------------------------------------------------------------
// At the counter

export const cartCount = (wd) =>
  wd.execute('return document.querySelectorAll(\'[data-testid="cart"] tr[data-line]\').length;');

// Signs the demo business in, chooses its first branch and logs in by PIN.
export async function signInToCounter(wd) {
  await waitScreen(wd, 'sign-in');
  await signIn(wd, 'demo@marlune.test', 'Marlune-demo-1');
  await waitScreen(wd, 'till-login');
  // Two branches and none chosen yet: the till asks once.
  step('till login');
  await clickButton(wd, 'Prishtin');
  await waitFor(() => wd.execute('return !document.querySelector("[data-screen=till-login] [aria-busy=true]");'), {
    what: 'the data loaded',
  });
  // A till whose printer question was answered before: no printer prompt over the counter.
  await wd.execute('localStorage.setItem("marlune.printerPrompted", "1");');
  // The pad takes digits once the staff are in; a busy machine may show it a moment before.
  await enterPin(wd);
}

// Signs the demo business in and chooses its first branch, with room for a
// large catalogue's first load from the cloud: answers once the PIN pad
// takes a cashier and the load is done.
export async function signInWithCatalogue(wd, timeoutMs = 600000) {
  await waitScreen(wd, 'sign-in');
  await signIn(wd, 'demo@marlune.test', 'Marlune-demo-1');
  await waitScreen(wd, 'till-login');
  await clickButton(wd, 'Prishtin');
  await wd.execute('localStorage.setItem("marlune.printerPrompted", "1");');
  // The branch's load starts a moment after the click: seen first, then waited out.
  await waitFor(() => wd.execute('return document.body.innerText.includes("Loading data...");'), { timeoutMs: 10000, what: 'the load' }).catch(() => undefined);
  await pinPadReady(wd, timeoutMs);
}

// The PIN pad taking a cashier, with nothing loading behind it.
export const pinPadReady = (wd, timeoutMs = 120000) =>
  waitFor(
    () =>
      wd.execute(
        'const p = document.querySelector(\'[data-pad="1"]\'); return !!p && !p.disabled && !document.querySelector("[data-screen=till-login] [aria-busy=true]") && !document.body.innerText.includes("Loading data...");',
      ),
    { timeoutMs, what: 'the PIN pad with the data loaded' },
  );

// How many products the page's database holds, read through marlune-invoke
// with the till's own file and key.
export function storedProducts(dataDir) {
  const [file, key] = invoke(dataDir, [{ cmd: 'ensure_db_file' }, { cmd: 'get_db_key' }]).map((a) => a.ok);
  const [, count] = invoke(dataDir, [
    { plugin: 'sql', cmd: 'load', args: { db: `sqlite:${key}:${file}`, extensions: [] } },
    { plugin: 'sql', cmd: 'select', args: { dbAlias: `sqlite:${file}`, query: 'SELECT count(*) AS n FROM products', values: [] } },
  ]);
  return count.ok?.[0]?.n ?? 0;
}

export async function openShift(wd) {
  // The switch is small and the dialog may still be settling: clicked in the
  // page until it holds.
  const noEnd = 'const s = document.querySelector(\'input[role="switch"]\'); return s ? s.checked : null;';
  await wd.waitFind('input[role="switch"]');
  await waitFor(
    async () => {
      if (await wd.execute(noEnd)) return true;
      await wd.execute('setTimeout(() => document.querySelector(\'input[role="switch"]\').click(), 0);');
      return waitFor(() => wd.execute(noEnd), { timeoutMs: 5000, what: 'no end time' }).catch(() => false);
    },
    { what: 'a shift without an end time' },
  );
  await clickButton(wd, 'Open Shift');
  await waitFor(
    () => wd.execute('return [...document.querySelectorAll("button")].some((b) => b.textContent.includes("Close Shift"));'),
    { what: 'an open shift' },
  );
}

// A product picked by name from the search list (a scanner's keys may come
// slower than its 100 ms gap here).
export async function pick(wd, name, lines) {
  const search = await wd.waitFind('[data-screen="counter"] input[type="text"]');
  // A dialog fading out still covers the counter, as it would a cashier's click.
  await waitFor(() => wd.execute('return !document.querySelector("[role=dialog]");'), { what: 'no dialog over the counter' });
  // The list opens on focus: leave the box first.
  await wd.execute('document.activeElement && document.activeElement.blur();');
  await wd.click(search);
  // The name replaces what the box held (the driver's Control+A does not
  // select here: it swallowed the keys after it).
  await wd.execute('document.activeElement.select();');
  await wd.type(search, name);
  await waitFor(
    () =>
      wd.execute(
        'const r = [...document.querySelectorAll("tr.cursor-pointer")].find((r) => r.textContent.includes(arguments[0])); if (!r) return false; setTimeout(() => r.click(), 0); return true;',
        [name],
      ),
    { what: `${name} in the search list` },
  );
  await waitFor(async () => (await cartCount(wd)) === lines, { what: `${lines} cart lines` });
}

export async function register(wd) {
  step('register');
  await wd.execute('setTimeout(() => document.querySelector("[data-action=register]").click(), 0);');
  await waitFor(async () => (await cartCount(wd)) === 0, { what: 'the cart emptied' });
}

// The pointer and keys through the X server (XTest), as a person's reach the window.
export function xdotool(...args) {
  const run = spawnSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 30000 });
  assert.equal(run.status, 0, `xdotool ${args.join(' ')}: ${run.stderr}`);
}

// Clicks the middle of an element through the X server: `clicks` presses
// `gapMs` apart (two 15 ms apart are a fast double click). Where the page
// lies on the screen is read from a pointer move over it.
export async function clickThroughX(wd, css, { clicks = 1, gapMs = 15 } = {}) {
  const [x, y] = await wd.execute(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];',
    [css],
  );
  await wd.execute('window.__pageAt = null; window.addEventListener("mousemove", (e) => { window.__pageAt = [e.screenX - e.clientX, e.screenY - e.clientY]; }, { once: true });');
  xdotool('mousemove', '--sync', x + 1, y + 1);
  xdotool('mousemove', '--sync', x, y);
  const [dx, dy] = await waitFor(() => wd.execute('return window.__pageAt;'), { what: 'the pointer over the page' });
  // A move to where the pointer already is never ends a --sync wait early:
  // xdotool waits it out (15 s).
  if (dx || dy) xdotool('mousemove', '--sync', x + dx, y + dy);
  xdotool('click', '--repeat', clicks, '--delay', gapMs, 1);
}

// ---------------------------------------------------------------------------
// A registered till: registration before its window first opens, a receipt
// printer on a loopback socket of the test, the demo business with changes.
import net from 'node:net';
import os from 'node:os';
import { DEMO_SEED } from '../../../devcloud/test-support/devcloud-process.js';

const SEED = JSON.parse(fs.readFileSync(DEMO_SEED, 'utf8'));
export const DEMO_ADMIN_ID = SEED.business.adminID;

// The demo seed with some fields replaced, as a file for startDevcloud (at
// the top of a test file: the file goes when its tests are done).
export function seedWith(change) {
  const seed = structuredClone(SEED);
  change(seed);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'marlune-seed-'));
  after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'seed.json');
  fs.writeFileSync(file, JSON.stringify(seed));
  return file;
}

// The answer of one command through marlune-invoke; an error fails the test.
export function fiscal(dataDir, cmd, args) {
  const [answer] = invoke(dataDir, [{ cmd, args }]);
  assert.ok('ok' in answer, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.ok;
}

// Registers the till of the data folder as an Admin of the business does
// from the till dialog, but before the window opens: the proposal from the
// native side, relayed to the cloud, the cloud's answer completed natively.
export async function registerTillBeforeWindow(dataDir, cloud, { email = SEED.demo.email, password = SEED.demo.password, name = 'Front desk' } = {}) {
  const { Amplify } = await import('aws-amplify');
  const { fetchAuthSession, signIn: signInAccount, signOut: signOutAccount } = await import('aws-amplify/auth');
  const { userPoolId, clientId } = SEED.directory;
  Amplify.configure({ Auth: { Cognito: { userPoolId, userPoolClientId: clientId, userPoolEndpoint: `${cloud.base}/directory` } } });
  await signInAccount({ username: email, password });
  try {
    const token = (await fetchAuthSession()).tokens.accessToken.toString();
    const proposal = fiscal(dataDir, 'fiscal_prepare_registration', { adminId: DEMO_ADMIN_ID });
    const res = await fetch(`${cloud.base}/graphql`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: token },
      body: JSON.stringify({
        query: 'mutation FiscalMutation($op: String!, $input: String) { fiscalMutation(op: $op, input: $input) { body } }',
        variables: { op: 'till.register', input: JSON.stringify({ ...proposal, name }) },
      }),
    });
    const relay = JSON.parse((await res.json()).data.fiscalMutation.body);
    assert.equal(relay.success, true, relay.error);
    return fiscal(dataDir, 'fiscal_complete_registration', { adminId: DEMO_ADMIN_ID, ...relay.data });
  } finally {
    await signOutAccount();
  }
}

// A network receipt printer on 127.0.0.1: every connection is one job, its
// bytes kept once the till closes it.
export async function startReceiptPrinter() {
  const jobs = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => {
      jobs.push(Buffer.concat(chunks));
      socket.end();
    });
    socket.on('error', () => {});
  });
  const listen = (port) => new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  await listen(0);
  const port = server.address().port;
  // Closed or unplugged, the printer also drops the connections it holds:
  // a server waits for them before it ends.
  const unplug = () =>
    new Promise((resolve) => {
      server.close(() => resolve());
      for (const socket of sockets) socket.destroy();
    });
  let plugged = true;
  const close = untilFileEnds(() => (plugged ? unplug() : undefined));
  return {
    port,
    jobs,
    // The n-th job (from 1), once it has come.
    job: (n) => waitFor(() => jobs[n - 1], { timeoutMs: 60000, what: `print job ${n}` }),
    close,
    // Unplugged, the printer refuses connections; plugged in again, it takes them on its port.
    unplug: async () => {
      plugged = false;
      await unplug();
    },
    plugIn: async () => {
      await listen(port);
      plugged = true;
    },
  };
}

// The till's printer setting as the settings dialog stores it; read when the
// page loads, so set on the sign-in screen (signing in loads the page anew).
export async function useReceiptPrinterAt(wd, port) {
  await wd.execute('localStorage.setItem("marlune.fiscalConfig", arguments[0]);', [
    JSON.stringify({ transport: 'tcp', host: '127.0.0.1', port, protocol: 'escpos', operator: 1, password: '9273', till: 1, taxCode: '1', department: 0 }),
  ]);
}

// ---------------------------------------------------------------------------
// A registered till: the manager's session, the till's registration from the
// counter, the journal read through marlune-invoke, and a hard kill.

export const MANAGER = { email: 'manager@marlune.test', password: 'Manager-demo-1' };

// Clicks, from a zero-delay timer inside the page, the first enabled button
// whose text holds `text` (in the topmost dialog when one is open): a
// driver's click on a React element can wait for ever on what it starts.
export async function clickInPage(wd, text, timeoutMs = 30000) {
  await waitFor(
    () =>
      wd.execute(
        `const dialogs = [...document.querySelectorAll('[role=dialog]')];
         const scope = dialogs.length ? dialogs[dialogs.length - 1] : document;
         const b = [...scope.querySelectorAll('button')].find((b) => !b.disabled && b.textContent.includes(arguments[0]));
         if (!b) return false;
         setTimeout(() => b.click(), 0);
         return true;`,
        [text],
      ),
    { timeoutMs, what: `a button "${text}"` },
  );
}

// Types into the topmost dialog's field with the given placeholder, again
// when the field does not hold the text afterwards (a focus moved by the
// dialog while the keys were on their way).
export async function typeInDialog(wd, placeholder, value) {

  for (let attempt = 0; attempt < 3; attempt += 1) {
    await waitFor(
      () =>
        wd.execute(
          `document.querySelectorAll('[data-e2e]').forEach((e) => e.removeAttribute('data-e2e'));
           const dialogs = [...document.querySelectorAll('[role=dialog]')];
           const scope = dialogs.length ? dialogs[dialogs.length - 1] : document;
           const f = [...scope.querySelectorAll('input')].find((i) => i.placeholder === arguments[0] || i.getAttribute('aria-label') === arguments[0]);
           if (!f || f.disabled) return false;
           f.setAttribute('data-e2e', 'field');
           f.scrollIntoView({ block: 'center' });
           return true;`,
          [placeholder],
        ),
      { what: `the field "${placeholder}"` },
    );
    const field = await wd.find('[data-e2e="field"]');
    await wd.clear(field);
    await wd.type(field, value);
    // The keys may still be on their way when the driver answers.
    const held = await waitFor(
      () => wd.execute('const f = document.querySelector(\'[data-e2e="field"]\'); return f && f.value === arguments[0] ? "yes" : null;', [value]),
      { timeoutMs: 10000, what: `"${placeholder}" holding what was typed` },
    ).catch(() => null);
    if (held) return;
    step(`typed again into "${placeholder}"`);
  }
  const fields = await wd.execute(
    'return [...document.querySelectorAll("[role=dialog] input")].map((i) => `${i.placeholder}=${i.type === "password" ? i.value.length : i.value}`).join(", ");',
  );
  throw new Error(`"${placeholder}" does not hold what was typed; the fields hold ${fields}`);
}

export const dialogOpen = (wd) => wd.execute('return !!document.querySelector("[role=dialog]");');

export const dialogText = (wd) =>
  wd.execute('const d = [...document.querySelectorAll("[role=dialog]")].pop(); return d ? d.innerText : null;');

// Signs an account of the demo business in (the manager by default), chooses
// the first branch when the till asks and logs in by PIN.
export async function signInToCounterAs(wd, account = MANAGER, pin = '12345') {
  await signInToPinPadAs(wd, account);
  await enterPin(wd, pin);
}

// The same up to the PIN pad, ready for the PIN.
export async function signInToPinPadAs(wd, { email, password } = MANAGER) {
  await waitScreen(wd, 'sign-in');
  await signIn(wd, email, password);
  await waitScreen(wd, 'till-login');
  step('till login');
  await waitFor(
    () =>
      wd.execute(
        `const b = [...document.querySelectorAll('button')].find((b) => !b.disabled && b.textContent.includes('Prishtin'));
         if (b) { setTimeout(() => b.click(), 0); return false; }
         return !!document.querySelector('[data-pad="1"]') && !document.querySelector('[data-screen=till-login] [aria-busy=true]') && !document.querySelector('[role=dialog]');`,
      ),
    { timeoutMs: 60000, what: 'the PIN pad' },
  );
  await wd.execute('localStorage.setItem("marlune.printerPrompted", "1");');
}

// Types the PIN on the pad until the counter opens: digits typed while the
// staff list is still loading are refused, and the pad is cleared to try again.
export async function enterPin(wd, pin = '12345') {
  step('PIN');
  for (let attempt = 0; attempt < 3; attempt += 1) {
    // The staff list loaded and no message over the pad.
    await waitFor(
      async () => {
        if (await dialogOpen(wd)) await clickInPage(wd, 'Close', 5000).catch(() => {});
        return wd.execute(
          'return !!document.querySelector(\'[data-pad="1"]\') && !document.querySelector("[data-screen=till-login] [aria-busy=true]") && !document.querySelector("[role=dialog]");',
        );
      },
      { timeoutMs: 60000, what: 'the PIN pad ready' },
    ).catch(async (e) => {
      const shown = await wd.execute('return [document.querySelector("[aria-busy=true]")?.outerHTML.slice(0, 300), document.body.innerText];').catch(() => '?');
      throw new Error(`${e.message}; the window shows ${JSON.stringify(shown)}`, { cause: e });
    });
    for (const [i, digit] of [...pin].entries()) {
      await wd.execute(`setTimeout(() => document.querySelector('[data-pad="${digit}"]')?.click(), 0);`);
      await waitFor(
        () =>
          wd.execute(
            'const p = document.querySelector("[data-testid=pin-digits]"); return !p || p.textContent.replace(/_/g, "").length >= arguments[0];',
            [i + 1],
          ),
        { what: `PIN digit ${i + 1}` },
      );
    }
    const opened = await waitFor(async () => (await screenOf(wd)) === 'counter', { timeoutMs: 30000, what: 'the counter' }).catch(() => false);
    if (opened) return;
    step(`PIN again; the till login shows: ${await wd.execute('return document.body.innerText').catch(() => '?')}`);
    await wd.execute('for (let i = 0; i < 6; i += 1) document.querySelector(\'[data-pad="<"]\')?.click();');
  }
  await waitScreen(wd, 'counter', 1000);
}

// At the counter: registers the till from the toolbar's till settings with
// the given name and waits until the dialog shows its number and nothing
// left to upload; closes the dialog. Answers the till number shown.
export async function registerTillInWindow(wd, name = 'Front desk') {
  step('register the till');
  await clickInPage(wd, 'Till');
  await waitFor(async () => ((await dialogText(wd)) ?? '').includes('Till registration'), { what: 'the till dialog' });
  await typeInDialog(wd, 'Till name (optional)', name);
  await clickInPage(wd, 'Register this till');
  const shown = await waitFor(
    () =>
      wd.execute(
        `const n = document.querySelector('[data-testid=till-number]');
         const p = document.querySelector('[data-testid=till-pending]');
         return n && p && p.textContent.trim() === '0' ? n.textContent.trim() : null;`,
      ),
    { timeoutMs: 60000, what: 'the till registered and its first entry uploaded' },
  ).catch(async (e) => {
    throw new Error(`${e.message}; the dialog shows: ${await dialogText(wd)}`, { cause: e });
  });
  await clickInPage(wd, 'Close');
  await waitFor(async () => !(await dialogOpen(wd)), { what: 'the till dialog closed' });
  return shown;
}

// The whole journal of the demo business checked through marlune-invoke
// (chain, hashes, till signatures): the number of entries checked.
export function verifyJournal(dataDir) {
  const [answer] = invoke(dataDir, [{ plugin: 'journal', cmd: 'verify', args: { adminId: DEMO_ADMIN_ID } }]);
  assert.ok('ok' in answer, `journal check: ${JSON.stringify(answer)}`);
  return answer.ok;
}

// Ends the program of the given data folder with SIGKILL, as a power cut
// would, and waits until it is gone.
export async function killTill(dataDir) {
  const pids = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((pid) => {
    try {
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      const exe = fs.readlinkSync(`/proc/${pid}/exe`);
      return env.includes(`XDG_DATA_HOME=${dataDir}`) && path.resolve(exe) === path.resolve(process.env.MARLUNE_BINARY ?? '');
    } catch {
      return false;
    }
  });
  assert.ok(pids.length > 0, `no program runs on ${dataDir}`);
  for (const pid of pids) process.kill(Number(pid), 'SIGKILL');
  await waitFor(() => pids.every((pid) => !fs.existsSync(`/proc/${pid}`)), { what: 'the program gone' });
}
