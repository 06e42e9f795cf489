// The window tests' waits: a time-out names what the polls saw and what the
// programs under test reported, so a failure shows its cause.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { startDevcloud } from '../test-support/devcloud-process.js';
import { cloudWithClient } from '../test-support/inprocess.js';
import { WebDriver, reportOnTimeout, sightings, waitFor } from '../test-support/webdriver.js';

test('the polls of a wait are told as runs of what they saw', () => {
  const seen = sightings();
  for (const s of ['error: no such window', 'error: no such window', false, false, { business: [] }]) seen.add(s);
  assert.equal(String(seen), '5 polls saw: error: no such window (x2), then false (x2), then {"business":[]}');
  const many = sightings();
  for (let i = 0; i < 12; i += 1) many.add(i);
  assert.equal(String(many), '12 polls saw: 0, then 1, then 2, then ... 3 more ..., then 6, then 7, then 8, then 9, then 10, then 11');
});

test('a wait that times out tells what its polls saw and what the till logged', async () => {
  const unreport = reportOnTimeout(() => 'the till logged: [ERROR] local database job failed: database is locked');
  // A time-out already past: one poll.
  const wait = (check) => waitFor(check, { timeoutMs: -1, what: 'the cached business' });
  try {
    await assert.rejects(
      wait((see) => {
        see({ business: [] });
        return null;
      }),
      {
        message:
          'timed out waiting for the cached business; 1 polls saw: {"business":[]}\n' +
          'the till logged: [ERROR] local database job failed: database is locked',
      },
    );
    await assert.rejects(
      wait(() => {
        throw new Error('no such window');
      }),
      /polls saw: error: no such window\n/,
    );
  } finally {
    unreport();
  }
  // A report taken back is no longer shown.
  await assert.rejects(
    wait(() => false),
    { message: 'timed out waiting for the cached business; 1 polls saw: false' },
  );
});

// A control request that fails says why, not only "fetch failed".
test('a failed control request names its cause', async () => {
  const cloud = await startDevcloud({ port: 0 });
  assert.equal((await cloud.control('GET', 'state')).business.businessName, 'Marlune Demo Shop');
  await cloud.stop();
  await assert.rejects(cloud.control('GET', 'state'), /^Error: the cloud's control GET state failed: .*ECONNREFUSED.*; the cloud had ended \(0\)$/);
});

// A driver that never answers: the request's time-out names the request.
test('a driver request that gets no answer names itself and what the till logged', async () => {
  const server = http.createServer(() => {});
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const unreport = reportOnTimeout(() => 'the till logged: [INFO] App started');
  try {
    const wd = new WebDriver(`http://127.0.0.1:${server.address().port}`);
    wd.sessionId = 's1';
    await assert.rejects(wd.call('POST', wd.s('/execute/sync'), { script: 'return 1;', args: ['secret'] }, 200), {
      message: 'the driver did not answer POST /session/s1/execute/sync running "return 1;" within 200 ms\nthe till logged: [INFO] App started',
    });
  } finally {
    unreport();
    server.closeAllConnections();
    server.close();
  }
});

// The cloud leaves the closing of an idle connection to its client, so no
// request is ever sent on a connection the cloud is closing at that moment.
test('the cloud sets no idle time-out on the connections it keeps', async () => {
  const { cloud, base } = await cloudWithClient();
  try {
    const res = await fetch(`${base}/__control/state`);
    await res.json();
    assert.equal(res.headers.get('connection'), 'keep-alive');
    assert.equal(res.headers.get('keep-alive'), null);
  } finally {
    await cloud.close();
  }
});
