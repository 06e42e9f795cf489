// The window tests' harness: a test that fails before it hands back what it
// started (a printer, a cloud, a driver, a held database) ends its file at
// once with its failure, instead of leaving the file waiting for ctest's
// time-out.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const FIXTURE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'fails-holding.js');
// Far beyond the second or two the file takes: only a file that never ends meets it.
const GIVE_UP_MS = 120000;

for (const holds of ['printer', 'cloud', 'driver', 'page database']) {
  test(`a test that fails holding its ${holds} ends its file with its failure`, async () => {
    // A file of its own, not a part of this one's run.
    const env = { ...process.env, MARLUNE_FIXTURE_HOLDS: holds };
    delete env.NODE_TEST_CONTEXT;
    const child = spawn(process.execPath, ['--test', FIXTURE], {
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
    const [code] = ended;
    assert.equal(code, 1, output);
    assert.match(output, new RegExp(`not ok 1 - fails holding its ${holds}`), output);
    assert.match(output, new RegExp(`the sign-in failed while the test held its ${holds}`), output);
  });
}
