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
import { WebDriver, waitFor } from './webdriver.js';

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

export async function startDriver({ binary = process.env.MARLUNE_BINARY } = {}) {
  if (!binary || !fs.existsSync(binary)) throw new Error('MARLUNE_BINARY must name the built program');
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run the end-to-end tests under xvfb-run');
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, MARLUNE_BINARY: binary },
  });
  let log = '';
  child.stderr.on('data', (c) => {
    log += c;
  });
  const driverExit = once(child, 'exit');
  const base = `http://127.0.0.1:${port}`;
  await waitFor(() => new WebDriver(base).ready(), { timeoutMs: 20000, what: 'WebKitWebDriver' });
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'marlune-e2e-'));
  let count = 0;
  return {
    root,
    log: () => log,
    newDataDir() {
      count += 1;
      return path.join(root, `till-${count}`);
    },
    // A session on the program with the given data folder; answers the client.
    async open(dataDir) {
      const wd = new WebDriver(base);
      await wd.newSession(WRAPPER, [`--data-dir=${dataDir}`, '--automation']);
      return wd;
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await driverExit;
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}
