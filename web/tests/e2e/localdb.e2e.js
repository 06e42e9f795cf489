// The front end's own database in the real till window: after a sign-in the
// page has opened it through the SQL bridge, migrated it and cached the
// business; the file on disk is encrypted and, opened with the till's key,
// holds the migrated tables and that row.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { invoke, signIn, useTill, waitFor } from './support.js';

const till = useTill();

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

test('a signed-in till keeps its business in its own encrypted, migrated database', async () => {
  const dataDir = till.driver.newDataDir();
  const wd = await till.driver.open(dataDir);
  let seen;
  try {
    await signIn(wd, 'demo@marlune.test', 'Marlune-demo-1');
    // The business row is written by the page's first database job. Only a
    // file the page has written to is read: before that the page may still
    // be asking for its key, which a second asker must not race to create.
    const dbFile = path.join(dataDir, 'com.marlune-sales', 'marlune_sales', 'marlune_sales.db');
    seen = await waitFor(
      async (see) => {
        const size = fs.existsSync(dbFile) ? fs.statSync(dbFile).size : -1;
        if (size <= 0) {
          see(size < 0 ? 'no database file' : 'an empty database file');
          return null;
        }
        const read = readDatabase(dataDir, [
          'PRAGMA user_version',
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
          'SELECT businessID, name FROM business_details',
        ]);
        see({ version: read.results[0], tables: read.results[1]?.length ?? read.results[1], business: read.results[2] });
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
