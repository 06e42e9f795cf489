// The real till window driven through WebKit's automation: the program
// accepts a session only with --automation, shows its page and answers it;
// when the page's process ends, the window says why in its log and loads the
// page again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { useTill, waitFor } from './support.js';

const till = useTill({ cloud: false });

test('a session opens the till window on its own page', async () => {
  const wd = await till.driver.open(till.driver.newDataDir());
  try {
    const url = await wd.url();
    assert.match(url, /^marlune:\/\/app\//);
    const title = await wd.execute('return document.title');
    assert.equal(title, 'Marlune');
    const png = await wd.screenshot();
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
  } finally {
    await wd.deleteSession();
  }
});

// The processes of this machine as pid -> [parent, name].
function processes() {
  const table = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      table.set(Number(pid), [parent, name]);
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

// The program on a data folder, and the page processes below it.
function tillProcesses(dataDir) {
  const table = processes();
  const program = [...table.keys()].find((pid) => {
    try {
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      return env.includes(`XDG_DATA_HOME=${dataDir}`) && path.resolve(fs.readlinkSync(`/proc/${pid}/exe`)) === path.resolve(process.env.MARLUNE_BINARY);
    } catch {
      return false;
    }
  });
  const below = (pid) => {
    for (let p = table.get(pid)?.[0]; p; p = table.get(p)?.[0]) if (p === program) return true;
    return false;
  };
  const pages = [...table].filter(([pid, [, name]]) => name.startsWith('WebKitWebProces') && below(pid)).map(([pid]) => pid);
  return { program, pages };
}

const logOf = (dataDir) => {
  try {
    return fs.readFileSync(path.join(dataDir, 'com.marlune-sales', 'logs', 'Marlune.log'), 'utf8');
  } catch {
    return '';
  }
};

test('the page\'s process killed: the log says why and the page comes back', async () => {
  const dataDir = till.driver.newDataDir();
  const wd = await till.driver.open(dataDir);
  try {
    await waitFor(async () => (await wd.execute('const s = document.querySelector("[data-screen]"); return s && s.getAttribute("data-screen");')) === 'sign-in', {
      what: 'the sign-in screen',
    });
    const { program, pages } = await waitFor(() => {
      const found = tillProcesses(dataDir);
      return found.program && found.pages.length === 1 ? found : null;
    }, { what: 'the program and its one page process' });
    const started = logOf(dataDir).split('App started').length - 1;
    process.kill(pages[0], 'SIGKILL');

    const ended = await waitFor(() => /\[ERROR\] the page's process ended \((\S+)\) showing (\S+); loading the page again/.exec(logOf(dataDir)), {
      what: 'the log line of the page process\'s end',
    });
    assert.equal(ended[1], 'crashed');
    assert.match(ended[2], /^marlune:\/\/app\//);
    // The page is loaded again in a new process: it starts and says so.
    await waitFor(() => logOf(dataDir).split('App started').length - 1 > started, { timeoutMs: 60000, what: 'the page started again' });
    const now = tillProcesses(dataDir);
    assert.equal(now.program, program, 'the program itself lives on');
    assert.equal(now.pages.length, 1);
    assert.notEqual(now.pages[0], pages[0]);
  } finally {
    await wd.deleteSession();
  }
});
