// The real till window under WebKitWebDriver: one driver per test file, one
// session (one program) per data folder. Needs a display (the tests run
// under xvfb-run) and, for the secret store, a session bus with an unlocked
// keyring (tests/with-keyring.sh).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver, reportOnTimeout, waitFor } from './webdriver.js';

export const WRAPPER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'till-wrapper.sh');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const LOG_LINES = 15;

function outputTail(title, text) {
  const lines = text.trimEnd().split('\n').filter(Boolean);
  if (!lines.length) return '';
  return `${title} (last ${Math.min(LOG_LINES, lines.length)} of ${lines.length} lines):\n  ${lines.slice(-LOG_LINES).join('\n  ')}`;
}

// The runs of the program on a data folder: pid and state.
function programsOn(dataDir) {
  return fs.readdirSync('/proc').flatMap((pid) => {
    if (!/^\d+$/.test(pid)) return [];
    try {
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (!env.includes(`XDG_DATA_HOME=${dataDir}`) || !fs.readlinkSync(`/proc/${pid}/exe`).endsWith('/marlune')) return [];
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
      return [`${pid} (${stat.slice(stat.lastIndexOf(')') + 2)[0]})`];
    } catch {
      return [];
    }
  });
}

// The last lines of the log of the till on a data folder, and whether the
// program still runs there.
function tillLogTail(dataDir) {
  const running = programsOn(dataDir);
  let crash = '';
  try {
    crash = `, crashed: ${fs.readFileSync(path.join(dataDir, 'marlune-crashed'), 'utf8').trim().split('\n').pop()}`;
  } catch {
    // no crash noted
  }
  const state = `the program on ${dataDir}: ${running.length ? `running, pid ${running.join(', ')}` : 'not running'}${crash}`;
  try {
    return `${outputTail(`the till on ${dataDir} logged`, fs.readFileSync(path.join(dataDir, 'com.marlune-sales', 'logs', 'Marlune.log'), 'utf8'))}\n${state}`;
  } catch {
    return state;
  }
}

// Ends with SIGKILL every process of the program whose data folder lies in
// `root`, WebKit's helper processes with it (they share its environment),
// and waits until they are gone: a helper still closing its files would
// race the removal of the test's folders.
async function endPrograms(root) {
  const running = fs.readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) return false;
    try {
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      return env.some((e) => e.startsWith(`XDG_DATA_HOME=${root}${path.sep}`));
    } catch {
      return false;
    }
  });
  for (const pid of running) {
    try {
      process.kill(Number(pid), 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
  // A zombie left to a parent that does not reap it counts as gone.
  const alive = (pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
      return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
    } catch {
      return false;
    }
  };
  await waitFor(() => !running.some(alive), { what: 'the programs of the driver ended' });
}

export async function startDriver({ binary = process.env.MARLUNE_BINARY } = {}) {
  if (!binary || !fs.existsSync(binary)) throw new Error('MARLUNE_BINARY must name the built program');
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run the end-to-end tests under xvfb-run');
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, MARLUNE_BINARY: binary },
  });
  let log = '';
  // The driver's output and the program's, which it passes on.
  for (const out of [child.stdout, child.stderr])
    out.on('data', (c) => {
      log += c;
    });
  const driverExit = once(child, 'exit');
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor(() => new WebDriver(base).ready(), { timeoutMs: 20000, what: 'WebKitWebDriver' });
  } catch (e) {
    // A driver that never answered must not keep the test file alive.
    child.kill('SIGKILL');
    await driverExit;
    throw new Error(`${e.message}\n${outputTail('the driver wrote', log)}`, { cause: e });
  }
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'marlune-e2e-'));
  let count = 0;
  const opened = [];
  const crashesSeen = new Map();
  // A wait that times out shows what the tills of this driver last logged.
  const unreport = reportOnTimeout(() =>
    [...opened.map(tillLogTail), outputTail('the window wrote (the page\'s console among it)', log)].filter(Boolean).join('\n'),
  );
  return {
    root,
    log: () => log,
    newDataDir() {
      count += 1;
      return path.join(root, `till-${count}`);
    },
    // The programs of this driver that crashed since the last call
    // (till-wrapper.sh notes it): each data folder with how its program ended.
    crashed() {
      return opened.flatMap((dir) => {
        let note;
        try {
          note = fs.readFileSync(path.join(dir, 'marlune-crashed'), 'utf8');
        } catch {
          return [];
        }
        if (crashesSeen.get(dir) === note) return [];
        crashesSeen.set(dir, note);
        return [`${dir}: ${note.trim().split('\n').pop()}`];
      });
    },
    // A session on the program with the given data folder; answers the client.
    async open(dataDir) {
      const wd = new WebDriver(base);
      if (!opened.includes(dataDir)) opened.push(dataDir);
      await wd.newSession(WRAPPER, [`--data-dir=${dataDir}`, '--automation']);
      return wd;
    },
    async stop() {
      unreport();
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await driverExit;
      }
      // The driver ends a program at the end of its session, but not one
      // whose session it lost (its page's process ended): such a program
      // would live on, holding the driver's output open and the test file
      // with it.
      await endPrograms(root);
      child.stdout.destroy();
      child.stderr.destroy();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}
