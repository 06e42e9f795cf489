// The window tests' harness: a test that fails before it hands back what it
// started (a printer, a cloud, a driver, a held database) ends its file at
// once with its failure, instead of leaving the file waiting for ctest's
// time-out; and a test under which the till's program crashed fails.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');
// Far beyond the second or two the file takes: only a file that never ends meets it.
const GIVE_UP_MS = 120000;

// A fixture file run on its own, not as a part of this one's run: its exit
// code and what it wrote.
async function runFixture(name, extraEnv = {}) {
  const env = { ...process.env, ...extraEnv };
  delete env.NODE_TEST_CONTEXT;
  const child = spawn(process.execPath, ['--test', path.join(FIXTURES, name)], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (c) => (output += c));
  child.stderr.on('data', (c) => (output += c));
  const exited = once(child, 'exit');
  let timer;
  const gaveUp = new Promise((resolve) => {
    timer = setTimeout(() => resolve('gave up'), GIVE_UP_MS);
  });
  const ended = await Promise.race([exited, gaveUp]);
  clearTimeout(timer);
  if (ended === 'gave up') {
    child.kill('SIGKILL');
    await exited;
    assert.fail(`the file had not ended ${GIVE_UP_MS / 1000} s after it started; it wrote:\n${output}`);
  }
  return { code: ended[0], output };
}

for (const holds of ['printer', 'cloud', 'driver', 'page database']) {
  test(`a test that fails holding its ${holds} ends its file with its failure`, async () => {
    const { code, output } = await runFixture('fails-holding.js', { MARLUNE_FIXTURE_HOLDS: holds });
    assert.equal(code, 1, output);
    assert.match(output, new RegExp(`not ok 1 - fails holding its ${holds}`), output);
    assert.match(output, new RegExp(`the sign-in failed while the test held its ${holds}`), output);
  });
}

test("a test under which the till's program crashed fails, though its steps all passed", async () => {
  const { code, output } = await runFixture('crashes-quietly.js');
  assert.equal(code, 1, output);
  assert.match(output, /not ok 1 - the till crashes once the test is done/, output);
  assert.match(output, /the till's program crashed under the test:\n.*: signal 6/, output);
});
