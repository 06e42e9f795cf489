// Sales at the real till window as a cashier makes them: the program in its
// own window and rendering (no automation), keys and clicks through the X
// server (XTest; xdotool only finds the window), frames read from Xvfb's
// frame buffer, the receipt
// at a network printer on 127.0.0.1. For 1k, 20k and 100k products it prints
// the time from a stored session to a usable PIN pad and the whole program's
// memory there (PSS), then the time from the Register click to the journal
// entry on disk, to the receipt's bytes at the printer and to the cart painted
// empty (medians and spreads over SALES sales, each scanned first with the
// scanner's 5 ms keys and Enter); before the sales, SCANS scans with and
// without the closing Enter: the last key to the line painted in the cart,
// and whether the search list was drawn over the cart meanwhile. Also the
// cold start to the painted sign-in screen. Prints figures; checks no speed.
//
// WebKitWebDriver only prepares each till (registration, sign-in, branch,
// printer, shift) and tells where the buttons are; it never drives what is
// timed. Needs MARLUNE_BINARY and the test keyring, as `make bench` gives them.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { DEMO_SEED, startDevcloud } from '../../devcloud/test-support/devcloud-process.js';
import { startDriver } from '../../devcloud/test-support/till-window.js';
import { waitFor } from '../../devcloud/test-support/webdriver.js';
import { clickWhenReady, openShift, registerTillBeforeWindow, signInWithCatalogue, storedOnDisk, storedProducts, useReceiptPrinterAt, waitScreen } from '../tests/e2e/support.js';

const SIZES = (process.env.MARLUNE_BENCH_SIZES ?? '1000,20000,100000').split(',').filter(Boolean).map(Number);
const SALES = Number(process.env.MARLUNE_BENCH_SALES ?? 30);
const COLD_RUNS = Number(process.env.MARLUNE_BENCH_COLD_RUNS ?? 5);
const PIN_RUNS = Number(process.env.MARLUNE_BENCH_PIN_RUNS ?? 5);
const BRANCH = 'branch-prishtina';
const SCAN_KEY_MS = 5;
const SCANS = Number(process.env.MARLUNE_BENCH_SCANS ?? 20);
// The scans timed alone: keys 1 ms apart, as the slow scans were measured.
const TIMED_SCAN_KEY_MS = 1;
const BINARY = process.env.MARLUNE_BINARY;
const SCREEN = { w: 1280, h: 900 };
const QUIET_MS = 1500; // a screen is settled once nothing changed for this long

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Milliseconds on the system's monotonic clock, which the input helper's
// times are read on too.
const now = () => Number(process.hrtime.bigint()) / 1e6;

// ---------------------------------------------------------------------------
// The X server: Xvfb writing its frame buffer to a file we read.
function freeDisplay() {
  let n = 140;
  while (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) n += 1;
  return n;
}

async function startX(work) {
  const display = freeDisplay();
  const xvfb = spawn('Xvfb', [`:${display}`, '-screen', '0', `${SCREEN.w}x${SCREEN.h}x24`, '-fbdir', work, '-nolisten', 'tcp', '-br', '-noreset'], {
    stdio: 'ignore',
  });
  const fb = path.join(work, 'Xvfb_screen0');
  // The frame buffer file exists a while before Xvfb has written its header
  // and sized it; a header read earlier places every sample wrong.
  const head = Buffer.alloc(100);
  const field = (i) => head.readUInt32BE(i * 4);
  const sized = () => {
    if (!fs.existsSync(`/tmp/.X11-unix/X${display}`) || !fs.existsSync(fb)) return false;
    const f = fs.openSync(fb, 'r');
    try {
      if (fs.readSync(f, head, 0, 100, 0) < 100 || field(0) === 0) return false;
      return fs.fstatSync(f).size >= field(0) + field(19) * 12 + field(5) * field(12);
    } finally {
      fs.closeSync(f);
    }
  };
  await waitFor(sized, { timeoutMs: 10000, what: 'Xvfb and its sized frame buffer' });
  process.env.DISPLAY = `:${display}`;
  const fd = fs.openSync(fb, 'r');
  const offset = field(0) + field(19) * 12;
  const stride = field(12);
  return {
    // Pixels of a rectangle of the screen, every `step`-th in both directions.
    sample({ x, y, w, h }, step = 3) {
      const row = Buffer.alloc(w * 4);
      const out = [];
      for (let yy = y; yy < y + h; yy += step) {
        fs.readSync(fd, row, 0, row.length, offset + yy * stride + x * 4);
        for (let xx = 0; xx < w; xx += step) out.push(row.readUInt32LE(xx * 4) & 0xffffff);
      }
      return Uint32Array.from(out);
    },
    stop() {
      fs.closeSync(fd);
      xvfb.kill();
    },
  };
}

// Share of pixels that differ between two samples of the same rectangle.
const differ = (a, b) => {
  let n = 0;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) n += 1;
  return n / a.length;
};
const same = (a, b) => differ(a, b) <= 0.002;

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });

// Keys and clicks through XTest from one long-lived helper, so that no
// process start lies between a step and its time: each command answers the
// monotonic time at which the X server had taken its events.
const XTEST_HELPER = `
import ctypes, sys, time
x11 = ctypes.CDLL("libX11.so.6"); xt = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XStringToKeysym.restype = ctypes.c_ulong
d = ctypes.c_void_p(x11.XOpenDisplay(None))
def key(name, down):
    code = x11.XKeysymToKeycode(d, ctypes.c_ulong(x11.XStringToKeysym(name.encode())))
    xt.XTestFakeKeyEvent(d, code, down, 0)
for line in sys.stdin:
    cmd, *args = line.split()
    if cmd == "move":
        xt.XTestFakeMotionEvent(d, -1, int(args[0]), int(args[1]), 0)
    elif cmd == "click":
        xt.XTestFakeButtonEvent(d, 1, True, 0); xt.XTestFakeButtonEvent(d, 1, False, 0)
    elif cmd == "keys":
        gap = int(args[0]) / 1000
        for i, k in enumerate(args[1:]):
            if i: x11.XSync(d, False); time.sleep(gap)
            key(k, True); key(k, False)
    x11.XSync(d, False)
    print(time.monotonic_ns(), flush=True)
`;

function startInput() {
  const child = spawn('python3', ['-c', XTEST_HELPER], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let buffered = '';
  child.stdout.on('data', (c) => {
    buffered += c;
    let cut;
    while ((cut = buffered.indexOf('\n')) >= 0) {
      const ns = BigInt(buffered.slice(0, cut));
      buffered = buffered.slice(cut + 1);
      waiting.shift()(Number(ns) / 1e6);
    }
  });
  const send = (line) => new Promise((resolve) => (waiting.push(resolve), child.stdin.write(`${line}\n`)));
  return {
    move: (px, py) => send(`move ${px} ${py}`),
    click: () => send('click'),
    // Keys `gap` ms apart, as named by X (digits, Return).
    keys: (names, gap) => send(`keys ${gap} ${names.join(' ')}`),
    stop: () => child.kill(),
  };
}

// ---------------------------------------------------------------------------
// The program and its memory.
function startTill(dataDir) {
  const log = process.env.MARLUNE_BENCH_TILL_LOG ? fs.openSync(process.env.MARLUNE_BENCH_TILL_LOG, 'a') : 'ignore';
  return spawn(BINARY, [], {
    env: { ...process.env, XDG_DATA_HOME: dataDir },
    stdio: ['ignore', log, log],
    detached: true,
  });
}

async function stopTill(child) {
  if (child.exitCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    return;
  }
  const t = setTimeout(() => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
  }, 5000);
  await gone;
  clearTimeout(t);
}

function processTree(pid) {
  const out = [];
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop();
    out.push(p);
    try {
      for (const task of fs.readdirSync(`/proc/${p}/task`)) {
        todo.push(...fs.readFileSync(`/proc/${p}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number));
      }
    } catch {
      /* ended */
    }
  }
  return out;
}

// CPU time (clock ticks) of a set of processes.
const cpuTicks = (pids) =>
  pids.reduce((sum, p) => {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return sum + Number(f[11]) + Number(f[12]);
    } catch {
      return sum;
    }
  }, 0);

// Until the processes used under 2 % of one core for two seconds on end
// (a large catalogue may still be read behind a usable PIN pad, and the page
// gives back the garbage of its read a moment later).
async function idle(pids, timeoutMs = 120000) {
  const t0 = now();
  let last = cpuTicks(pids);
  let quiet = 0;
  for (;;) {
    await sleep(500);
    const ticks = cpuTicks(pids);
    quiet = ticks - last <= 1 ? quiet + 1 : 0;
    if (quiet >= 4 || now() - t0 > timeoutMs) return;
    last = ticks;
  }
}

// A field of smaps_rollup summed over processes, in MB.
const rollupMB = (pids, ...fields) =>
  pids.reduce((sum, p) => {
    try {
      const text = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      for (const field of fields) {
        const m = new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(text);
        sum += m ? Number(m[1]) / 1024 : 0;
      }
      return sum;
    } catch {
      return sum;
    }
  }, 0);
const pssMB = (pids) => rollupMB(pids, 'Pss');
// What the processes hold alone, whatever other programs share the libraries.
const privateMB = (pids) => rollupMB(pids, 'Private_Clean', 'Private_Dirty');

// The till's own window (its largest one, once mapped at full size): its
// place on the screen.
async function tillWindow(child) {
  return waitFor(
    () => {
      let ids;
      try {
        ids = xdo('search', '--onlyvisible', '--pid', String(child.pid), '--name', 'Marlune').trim().split('\n').filter(Boolean);
      } catch {
        return null;
      }
      const wins = ids.map((id) => {
        const geo = xdo('getwindowgeometry', '--shell', id);
        const v = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(geo)[1]);
        return { id, x: v('X'), y: v('Y'), w: v('WIDTH'), h: v('HEIGHT') };
      });
      const big = wins.sort((a, b) => b.w * b.h - a.w * a.h)[0];
      return big && big.w >= 1000 && big.h >= 700 ? big : null;
    },
    { timeoutMs: 30000, what: 'the till window' },
  );
}

// Page content: glyphs and colours, where an empty window has one or two.
const paintedSample = (pixels) => new Set(pixels).size >= 12;

// Waits until the rectangle shows page content that stops changing for
// `quietMs`; answers the time of its last change and its settled pixels.
async function settled(x, rect, { since = now(), timeoutMs = 120000, quietMs = QUIET_MS } = {}) {
  let last = x.sample(rect);
  let changed = since;
  while (now() - changed < quietMs || !paintedSample(last)) {
    if (now() - since > timeoutMs) {
      picture('never-settled', rect, last);
      throw new Error('the screen never settled');
    }
    await sleep(5);
    const s = x.sample(rect);
    if (!same(s, last)) {
      last = s;
      changed = now();
    }
  }
  return { at: changed, pixels: last };
}

// A sample as a picture (PPM) in MARLUNE_BENCH_PICTURES, for a person to look at.
function picture(name, rect, pixels) {
  const dir = process.env.MARLUNE_BENCH_PICTURES;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  const w = Math.ceil(rect.w / 3);
  const h = Math.ceil(rect.h / 3);
  const body = Buffer.alloc(w * h * 3);
  for (let i = 0; i < w * h; i += 1) body.writeUIntBE(((pixels[i] & 0xff) << 16) | (pixels[i] & 0xff00) | (pixels[i] >> 16), i * 3, 3);
  fs.writeFileSync(path.join(dir, `${name}.ppm`), Buffer.concat([Buffer.from(`P6 ${w} ${h} 255\n`), body]));
}

// First moment the rectangle shows `pixels`.
async function shows(x, rect, pixels, { timeoutMs = 120000, check = () => {}, near = 0.002 } = {}) {
  const t0 = now();
  for (;;) {
    check();
    if (differ(x.sample(rect), pixels) <= near) return now();
    if (now() - t0 > timeoutMs) {
      picture('expected', rect, pixels);
      picture('shown', rect, x.sample(rect));
      throw new Error(`the expected picture never showed (${(differ(x.sample(rect), pixels) * 100).toFixed(1)} % of it differs)`);
    }
    await new Promise((r) => setImmediate(r));
  }
}

// ---------------------------------------------------------------------------
// The business: the demo seed and N products in the till's branch.
function seedFile(dir, n) {
  const seed = JSON.parse(fs.readFileSync(DEMO_SEED, 'utf8'));
  const model = seed.products.find((p) => p.product.branchID === BRANCH).product;
  for (let i = 0; i < n; i++) {
    seed.products.push({
      product: { ...model, productID: `bench-${i}`, name: `Product ${i}`, barcode: String(3839000000000 + i), price: 1 + (i % 100) / 10 },
      productItems: [],
    });
  }
  const file = path.join(dir, `seed-${n}.json`);
  fs.writeFileSync(file, JSON.stringify(seed));
  return file;
}

// A network receipt printer: the time each job's bytes are all in.
async function startPrinter() {
  const jobs = [];
  const server = net.createServer((socket) => {
    let bytes = 0;
    socket.on('data', (c) => (bytes += c.length));
    socket.on('end', () => {
      jobs.push({ at: now(), bytes });
      socket.end();
    });
    socket.on('error', () => {});
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { port: server.address().port, jobs, close: () => new Promise((r) => server.close(r)) };
}

// Size and change time of every file of the fiscal journal: a journal
// entry on disk shows here.
function fiscalFiles(dataDir) {
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else {
        const s = fs.statSync(p, { bigint: true });
        out.push(`${p}:${s.size}:${s.mtimeNs}`);
      }
    }
  };
  walk(path.join(dataDir, 'com.marlune-sales', 'marlune_sales', 'fiscal'));
  return out.join('\n');
}

// ---------------------------------------------------------------------------
// Preparing a till with WebKitWebDriver: registered, signed in, branch,
// printer, an open shift, the catalogue in its database. Answers where the
// Register button and the cart are in the page.
async function prepareTill(driver, dataDir, cloud, printer, n) {
  await registerTillBeforeWindow(dataDir, cloud);
  const wd = await driver.open(dataDir);
  try {
    await useReceiptPrinterAt(wd, printer.port);
    await signInWithCatalogue(wd);
    try {
      for (const digit of '12345') await clickWhenReady(wd, `[data-pad="${digit}"]`);
      await waitScreen(wd, 'counter', 120000);
    } catch (e) {
      const shown = await wd.execute('return document.body.innerText').catch(() => '(the page did not answer)');
      throw new Error(`${e.message}; the window shows: ${shown}`, { cause: e });
    }
    await openShift(wd);
    const rect = (css) =>
      wd.execute('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round);', [css]);
    const [cart, register] = [await rect('[data-testid="cart"]'), await rect('[data-action="register"]')];
    // The cart's headings, which no sale changes: the search list, drawn
    // over the cart, covers them.
    const head = await rect('table:has([data-testid="cart"]) thead');
    const strip = [head[0] + 8, head[1] + 2, head[2] - 16, Math.max(2, head[3] - 4)];
    // The catalogue's writes and the page's settings reach the disk before the kill.
    await waitFor(() => storedOnDisk(dataDir, 'marlune.printerPrompted'), { timeoutMs: 60000, what: 'the page settings on disk' });
    await waitFor(() => storedProducts(dataDir) >= n, { timeoutMs: 300000, what: 'the catalogue stored' });
    return { cart, register, strip };
  } finally {
    await wd.deleteSession();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `p10 ${s[Math.floor(s.length * 0.1)].toFixed(0)} / p90 ${s[Math.min(s.length - 1, Math.floor(s.length * 0.9))].toFixed(0)}`;
};
const mbFig = (xs) => `median ${median(xs).toFixed(0)} MB (min ${Math.min(...xs).toFixed(0)} / max ${Math.max(...xs).toFixed(0)})`;
const fig = (xs) => `median ${median(xs).toFixed(0)} ms (${spread(xs)}, n=${xs.length})`;

// One scan into the empty cart: the last key to the first frame of the cart
// as it settles with its line, and whether the cart's headings changed
// meanwhile (the search list drawn over it). The line is removed after.
async function timedScan(x, input, { cart, strip, empty }, keys) {
  const stripBefore = x.sample(strip, 2);
  const frames = [];
  let listed = false;
  let watching = true;
  const watch = (async () => {
    let last = empty;
    while (watching) {
      if (!listed && !same(x.sample(strip, 2), stripBefore)) listed = true;
      const c = x.sample(cart);
      if (!same(c, last)) frames.push([now(), (last = c)]);
      await new Promise((r) => setImmediate(r));
    }
  })();
  const lastKey = await input.keys(keys, TIMED_SCAN_KEY_MS);
  await waitFor(() => frames.length > 0, { timeoutMs: 30000, what: 'the scanned line' });
  const line = (await settled(x, cart, { quietMs: 500 })).pixels;
  watching = false;
  await watch;
  if (listed) picture(`listed-${keys.length}-${frames.length}`, strip, x.sample(strip));
  const painted = frames.find(([, px]) => same(px, line))?.[0];
  await input.keys(['Escape'], 1);
  await shows(x, cart, empty, { timeoutMs: 10000 });
  return { ms: painted - lastKey, listed, added: !same(line, empty) };
}

// ---------------------------------------------------------------------------
// The anchor, measured in the same run: a scan's 13 keys at the timed scans'
// pace into the plain text field of a bare window of the same toolkit
// (MARLUNE_BARE_FIELD), from the last key to the field painted with all of
// them. The till's scan figures are printed as ratios to it.
async function bareField(x, input) {
  const child = spawn(process.env.MARLUNE_BARE_FIELD, [], { stdio: 'ignore', detached: true });
  try {
    const win = await waitFor(
      () => {
        try {
          const id = xdo('search', '--onlyvisible', '--pid', String(child.pid), '--name', 'Bare field').trim().split('\n')[0];
          const geo = xdo('getwindowgeometry', '--shell', id);
          const v = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(geo)[1]);
          return v('WIDTH') >= 1000 ? { id, x: v('X'), y: v('Y'), w: v('WIDTH'), h: v('HEIGHT') } : null;
        } catch {
          return null;
        }
      },
      { timeoutMs: 30000, what: 'the bare window' },
    );
    const field = { x: win.x + 30, y: win.y + 30, w: 510, h: 64 };
    await input.move(win.x + win.w - 5, win.y + win.h - 5);
    xdo('windowfocus', '--sync', win.id);
    // Quiet for a while: the field as it is (an empty field has few colours).
    const quiet = async (ms = 500) => {
      let last = x.sample(field);
      let changed = now();
      while (now() - changed < ms) {
        await sleep(5);
        const s = x.sample(field);
        if (!same(s, last)) [last, changed] = [s, now()];
      }
      return last;
    };
    const empty = await quiet(1000);
    const times = [];
    for (let r = 0; r < SCANS; r += 1) {
      const frames = [];
      let watching = true;
      const watch = (async () => {
        let last = empty;
        while (watching) {
          const f = x.sample(field);
          if (!same(f, last)) frames.push([now(), (last = f)]);
          await new Promise((res) => setImmediate(res));
        }
      })();
      const lastKey = await input.keys([...String(3839000000000 + r)], TIMED_SCAN_KEY_MS);
      await waitFor(() => frames.length > 0, { timeoutMs: 30000, what: 'the typed keys' });
      const typed = await quiet();
      watching = false;
      await watch;
      times.push(frames.find(([, px]) => same(px, typed))[0] - lastKey);
      await input.keys(['Escape'], 1);
      await shows(x, field, empty, { timeoutMs: 10000 });
    }
    return times;
  } finally {
    await stopTill(child);
  }
}

// ---------------------------------------------------------------------------
// With the development cloud up, as a till has its cloud: the screen does
// not wait for an offline verdict. Painted: the settled sign-in screen, up
// to a few per cent of its pixels (a status line that comes later).
async function coldStart(x, work) {
  const cloud = await startDevcloud();
  try {
    return await coldRuns(x, work);
  } finally {
    await cloud.stop();
  }
}

async function coldRuns(x, work) {
  const full = { x: 0, y: 0, w: 1200, h: 800 };
  const times = [];
  let reference = null;
  for (let run = 0; run <= COLD_RUNS; run += 1) {
    const dataDir = path.join(work, `cold-${run}`);
    const t0 = now();
    const child = startTill(dataDir);
    try {
      const win = await tillWindow(child);
      const rect = { ...full, x: win.x, y: win.y, w: win.w, h: win.h };
      // The first run finds what the painted sign-in screen looks like.
      if (!reference) reference = (await settled(x, rect, { since: t0, quietMs: 4000 })).pixels;
      else times.push((await shows(x, rect, reference, { near: 0.03 })) - t0);
    } finally {
      await stopTill(child);
    }
  }
  return times;
}

let pinPad = null;

async function sizeRun(x, input, work, driver, n) {
  const seed = seedFile(work, n);
  const cloud = await startDevcloud({ seed });
  const printer = await startPrinter();
  try {
    const dataDir = path.join(work, `till-${n}`);
    const layout = await prepareTill(driver, dataDir, cloud, printer, n);

    // The stored session to the PIN pad: the first start of the smallest
    // catalogue learns the settled screen (the same for every size: the same
    // staff, branch and business; a large catalogue's load may hold a still
    // cover for seconds), the next PIN_RUNS starts are timed. The memory is
    // read once the program has gone idle at the PIN pad, so a catalogue
    // still loading behind a usable pad is in the figure.
    const pin = { ready: [], pss: [], pssNative: [], own: [] };
    let child = null;
    let win = null;
    for (let run = pinPad ? 1 : 0; run <= PIN_RUNS; run += 1) {
      if (child) await stopTill(child);
      const t0 = now();
      child = startTill(dataDir);
      win = await tillWindow(child);
      const rect = { x: win.x, y: win.y, w: win.w, h: win.h };
      if (run === 0) {
        pinPad = (await settled(x, rect, { since: t0, quietMs: 4000 })).pixels;
        continue;
      }
      pin.ready.push((await shows(x, rect, pinPad, { timeoutMs: 120000 })) - t0);
      await idle(processTree(child.pid));
      pin.pss.push(pssMB(processTree(child.pid)));
      pin.own.push(privateMB(processTree(child.pid)));
      pin.pssNative.push(pssMB([child.pid]));
    }

    try {
      const at = (r) => ({ x: win.x + r[0], y: win.y + r[1], w: r[2], h: r[3] });
      const cart = at(layout.cart);
      const register = at(layout.register);
      // The PIN through the keyboard; the counter opens on the open shift.
      await input.move(win.x + 5, win.y + win.h - 5);
      xdo('windowfocus', '--sync', win.id);
      await input.keys([...'12345'], 40);
      await settled(x, { x: win.x, y: win.y, w: win.w, h: win.h });
      const empty = (await settled(x, cart)).pixels;
      await input.move(register.x + Math.floor(register.w / 2), register.y + Math.floor(register.h / 2));
      const pssCounter = pssMB(processTree(child.pid));
      const pssCounterNative = pssMB([child.pid]);

      const scans = { enter: [], bare: [], listed: 0, lost: 0 };
      for (let r = 0; r < 2 * SCANS; r += 1) {
        const code = [...String(3839000000000 + n - 1 - r)];
        const enter = r % 2 === 0;
        const s = await timedScan(x, input, { cart, strip: at(layout.strip), empty }, enter ? [...code, 'Return'] : code);
        if (!s.added) scans.lost += 1;
        else (enter ? scans.enter : scans.bare).push(s.ms);
        if (s.listed) scans.listed += 1;
      }

      const journal = [];
      const receipt = [];
      const painted = [];
      const missing = [];
      const unpainted = [];
      let rescans = 0;
      const failed = [];
      for (let sale = 0; journal.length < SALES && sale < SALES + 12; sale += 1) {
        const code = String(3839000000000 + n - 1 - (sale % 50));
        // The line is in the cart and drawn. A scan the page took for typing
        // (the search list opens over the cart, then nothing is added) is
        // cleared and scanned again, and counted.
        for (let attempt = 1; ; attempt += 1) {
          await input.keys([...code, 'Return'], SCAN_KEY_MS);
          await waitFor(() => !same(x.sample(cart), empty), { timeoutMs: 30000, what: 'the scanned line' });
          if (!same((await settled(x, cart)).pixels, empty)) break;
          if (attempt === 3) throw new Error(`the scan of ${code} added no line`);
          rescans += 1;
          await input.keys(Array(20).fill('BackSpace'), 1);
        }
        const files = fiscalFiles(dataDir);
        const jobs = printer.jobs.length;
        let onDisk = null;
        const c0 = await input.click();
        // A scan that stayed in the search box keeps its list over the cart
        // (the press on Register leaves the focus there): no empty cart comes,
        // and the sale is told apart below by its missing receipt and entry.
        const emptyAt = await shows(x, cart, empty, {
          timeoutMs: 10000,
          check: () => {
            if (onDisk === null && fiscalFiles(dataDir) !== files) onDisk = now();
          },
        }).catch(() => null);
        const printed = await waitFor(() => printer.jobs.length > jobs, { timeoutMs: 15000, what: `receipt ${sale + 1}` }).catch(() => false);
        await waitFor(
          () => {
            if (onDisk === null && fiscalFiles(dataDir) !== files) onDisk = now();
            return onDisk !== null;
          },
          { timeoutMs: printed ? 30000 : 1000, what: 'the journal entry' },
        ).catch(() => undefined);
        if (!printed && onDisk === null) {
          // No sale: the scan went into the search box and its list covered
          // the cart. Cleared; the sale is counted as failed.
          const whole = { x: win.x, y: win.y, w: win.w, h: win.h };
          picture(`no-sale-${n}-${sale + 1}`, whole, x.sample(whole));
          failed.push(sale + 1);
          await input.keys([...Array(20).fill('BackSpace'), 'Escape'], 1);
          await settled(x, cart);
          continue;
        }
        if (sale < 2) continue; // the first sales warm the page up
        if (onDisk !== null) journal.push(onDisk - c0);
        if (printed) receipt.push(printer.jobs[jobs].at - c0);
        else missing.push(sale + 1);
        if (emptyAt !== null) painted.push(emptyAt - c0);
        else unpainted.push(sale + 1);
        await sleep(300);
      }
      return { n, pin, pssCounter, pssCounterNative, scans, journal, receipt, painted, missing, unpainted, rescans, failed };
    } finally {
      await stopTill(child);
    }
  } finally {
    await printer.close();
    await cloud.stop();
  }
}

// ---------------------------------------------------------------------------
if (!BINARY || !fs.existsSync(BINARY)) throw new Error('MARLUNE_BINARY must name the built program');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'marlune-sale-bench-'));
const x = await startX(work);
const driver = await startDriver();
const input = startInput();
try {
  const anchor = SCANS > 0 && process.env.MARLUNE_BARE_FIELD ? await bareField(x, input) : [];
  if (anchor.length) {
    console.log(`sale window: anchor, 13 keys ${TIMED_SCAN_KEY_MS} ms apart into a bare window's plain field, last key to the field painted ${fig(anchor)}`);
  }
  const ratio = (xs) => (anchor.length && xs.length ? `, ${(median(xs) / median(anchor)).toFixed(2)}x the anchor` : '');
  if (COLD_RUNS > 0) {
    const cold = await coldStart(x, work);
    console.log(`sale window: cold start to the painted sign-in screen ${fig(cold)} (goal <= 1200 ms)`);
  }
  for (const n of SIZES) {
    const r = await sizeRun(x, input, work, driver, n);
    console.log(
      `sale window, ${n} products: stored session to a usable PIN pad ${fig(r.pin.ready)} (goal <= 1000 ms); ` +
        `PSS at the PIN pad once idle ${mbFig(r.pin.pss)} (goal <= 250 MB at 100k), at the counter ${r.pssCounter.toFixed(0)} MB; ` +
        `the native process alone ${mbFig(r.pin.pssNative)} at the PIN pad, ${r.pssCounterNative.toFixed(0)} MB at the counter; ` +
        `private (unshared) memory of the whole program at the PIN pad ${mbFig(r.pin.own)}`,
    );
    if (SCANS > 0) {
      const { enter, bare, listed, lost } = r.scans;
      console.log(
        `sale window, ${n} products: scan (keys ${TIMED_SCAN_KEY_MS} ms apart) last key to the line painted in the cart, ` +
          `with Enter ${enter.length ? fig(enter) + ratio(enter) : 'none added'} (goal <= 150 ms median), ` +
          `without Enter ${bare.length ? fig(bare) + ratio(bare) : 'none added'} (goal <= 250 ms median: the 100 ms gap and the paint); ` +
          `search list drawn over the cart in ${listed} of ${2 * SCANS} scans (goal 0)${lost ? `; ${lost} scans added no line` : ''}`,
      );
    }
    console.log(`sale window, ${n} products: Register click to the journal entry on disk ${fig(r.journal)} (keep 63 ms)`);
    console.log(`sale window, ${n} products: Register click to the receipt bytes at the printer ${fig(r.receipt)} (goal <= 100 ms)`);
    if (r.failed.length) console.log(`sale window, ${n} products: NO SALE (the scan stayed in the search box) for sales ${r.failed.join(', ')}`);
    if (r.rescans) console.log(`sale window, ${n} products: ${r.rescans} scans added no line and were scanned again`);
    if (r.unpainted.length) console.log(`sale window, ${n} products: the cart never showed empty within 10 s for sales ${r.unpainted.join(', ')}`);
    if (r.missing.length) console.log(`sale window, ${n} products: NO RECEIPT within 30 s for sales ${r.missing.join(', ')}`);
    console.log(`sale window, ${n} products: Register click to the cart painted empty ${fig(r.painted)} (goal <= 120 ms)`);
  }
} finally {
  input.stop();
  await driver.stop();
  x.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
