// The front end's own database in the real till window: after a sign-in the
// page has opened it through the SQL bridge, migrated it and cached the
// business; the file on disk is encrypted and, opened with the till's key,
// holds the migrated tables and that row.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startDevcloud } from '../../../devcloud/test-support/devcloud-process.js';
import { startDriver } from '../../../devcloud/test-support/till-window.js';
import { waitFor } from '../../../devcloud/test-support/webdriver.js';

// marlune-invoke is built beside the program.
const INVOKE = path.join(path.dirname(process.env.MARLUNE_BINARY ?? ''), 'marlune-invoke');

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

// One run of marlune-invoke on the till's data folder, with the same secret
// store as the window: the answers of the requests, in order.
function invoke(dataDir, requests) {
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

// The page's database as the page opens it: path, key, load, then queries.
function readDatabase(dataDir, queries) {
  const [file, key] = invoke(dataDir, [{ cmd: 'ensure_db_file' }, { cmd: 'get_db_key' }]);
  assert.ok('ok' in file && 'ok' in key, JSON.stringify([file, key]));
  const alias = `sqlite:${file.ok}`;
  const answers = invoke(dataDir, [
    { plugin: 'sql', cmd: 'load', args: { db: `sqlite:${key.ok}:${file.ok}`, extensions: [] } },
    ...queries.map((query) => ({ plugin: 'sql', cmd: 'select', args: { dbAlias: alias, query, values: [] } })),
  ]);
  assert.equal(answers[0].ok, alias, JSON.stringify(answers[0]));
  return { path: file.ok, results: answers.slice(1).map((a) => a.ok ?? a.err) };
}

async function signIn(wd, email, password) {
  await wd.type(await wd.waitFind('input[aria-label="Email"]'), email);
  await wd.type(await wd.find('input[aria-label="Password"]'), password);
  await wd.click(await wd.find('button[type="submit"]'));
}

test('a signed-in till keeps its business in its own encrypted, migrated database', async () => {
  const dataDir = driver.newDataDir();
  const wd = await driver.open(dataDir);
  let seen;
  try {
    await signIn(wd, 'demo@marlune.test', 'Marlune-demo-1');
    // The business row is written by the page's first database job. Only a
    // file the page has written to is read: before that the page may still
    // be asking for its key, which a second asker must not race to create.
    const dbFile = path.join(dataDir, 'com.marlune-sales', 'marlune_sales', 'marlune_sales.db');
    seen = await waitFor(
      async () => {
        if (!fs.existsSync(dbFile) || fs.statSync(dbFile).size === 0) return null;
        const read = readDatabase(dataDir, [
          'PRAGMA user_version',
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
          'SELECT businessID, name FROM business_details',
        ]);
        return Array.isArray(read.results[2]) && read.results[2].length ? read : null;
      },
      { timeoutMs: 30000, what: 'the cached business in the page database' },
    );
  } finally {
    await wd.deleteSession();
  }

  const [version, tables, business] = seen.results;
  assert.deepEqual(version, [{ user_version: 2 }]);
  assert.deepEqual(
    tables.map((t) => t.name),
    ['business_details', 'cash_movements', 'daily_reports', 'employees', 'pending_sales', 'product_items', 'products', 'shift'],
  );
  assert.deepEqual(business, [{ businessID: '811234567', name: 'Marlune Demo Shop' }]);

  // On disk: no SQLite header and none of the stored text, in the file or its log.
  const file = fs.readFileSync(seen.path);
  assert.notEqual(file.subarray(0, 16).toString('latin1'), 'SQLite format 3\0');
  const wal = fs.existsSync(`${seen.path}-wal`) ? fs.readFileSync(`${seen.path}-wal`) : Buffer.alloc(0);
  for (const bytes of [file, wal])
    for (const plain of ['CREATE TABLE', 'business_details', 'Marlune Demo Shop']) assert.equal(bytes.includes(plain), false, plain);
});
