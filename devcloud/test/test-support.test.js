// The window tests' waits: a time-out names what the polls saw and what the
// programs under test reported, so a failure shows its cause.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startDevcloud } from '../test-support/devcloud-process.js';
import { reportOnTimeout, waitFor } from '../test-support/webdriver.js';

test('a wait that times out tells what its polls saw and what the till logged', async () => {
  const unreport = reportOnTimeout(() => 'the till logged: [ERROR] local database job failed: database is locked');
  let polls = 0;
  try {
    await assert.rejects(
      waitFor(
        async (see) => {
          polls += 1;
          if (polls <= 2) throw new Error('no such window');
          if (polls <= 4) return false;
          see({ business: [] });
          return null;
        },
        { timeoutMs: 400, what: 'the cached business' },
      ),
      (e) => {
        const [first, ...reports] = e.message.split('\n');
        assert.match(first, /^timed out waiting for the cached business; \d+ polls saw: /);
        assert.match(first, /saw: error: no such window \(x2\), then false \(x2\), then \{"business":\[\]\} \(x\d+\)$/);
        assert.deepEqual(reports, ['the till logged: [ERROR] local database job failed: database is locked']);
        return true;
      },
    );
  } finally {
    unreport();
  }
  // A report taken back is no longer shown.
  await assert.rejects(waitFor(() => false, { timeoutMs: 50 }), (e) => !e.message.includes('\n'));
});

// A control request that fails says why, not only "fetch failed".
test('a failed control request names its cause', async () => {
  const cloud = await startDevcloud({ port: 0 });
  assert.equal((await cloud.control('GET', 'state')).business.businessName, 'Marlune Demo Shop');
  await cloud.stop();
  await assert.rejects(cloud.control('GET', 'state'), /^Error: the cloud's control GET state failed: .*ECONNREFUSED/);
});
