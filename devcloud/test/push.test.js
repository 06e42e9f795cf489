// The push channel and the probe.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { signedInCloud, stopSignedInCloud } from '../test-support/inprocess.js';

let cloud;
let base;
let idToken;
before(async () => {
  ({ cloud, base, idToken } = await signedInCloud({ log: (line) => lines.push(line) }));
});
after(() => stopSignedInCloud(cloud));
const lines = [];
const wsBase = () => base.replace('http:', 'ws:');

async function refusedStatus(url) {
  const ws = new WebSocket(url);
  ws.on('error', () => {});
  const [, res] = await once(ws, 'unexpected-response');
  ws.terminate();
  return res.statusCode;
}

test('a socket without a valid token is refused', async () => {
  assert.equal(await refusedStatus(`${wsBase()}/push/production/`), 401);
  assert.equal(await refusedStatus(`${wsBase()}/push/production/?token=${idToken.slice(0, -4)}AAAA`), 401);
});

test('a signed-in till receives pushed messages and sees the socket closed on demand; its token is never logged', async () => {
  const ws = new WebSocket(`${wsBase()}/push/production/?token=${encodeURIComponent(idToken)}`);
  await once(ws, 'open');
  const message = { type: 'SHIFT_CLOSED', data: { shiftID: 's-1', profileID: 'p' } };
  const got = once(ws, 'message');
  const sent = await (await fetch(`${base}/__control/push`, { method: 'POST', body: JSON.stringify({ message }) })).json();
  assert.equal(sent.sent, 1);
  assert.deepEqual(JSON.parse((await got)[0].toString()), message);
  const closed = once(ws, 'close');
  await fetch(`${base}/__control/push/close`, { method: 'POST', body: '{}' });
  assert.equal((await closed)[0], 1001);
  const everything = JSON.stringify(cloud.records) + lines.join('\n');
  assert.ok(!everything.includes(idToken.split('.')[2]));
});

test('the probe answers at once, and fails while switched off', async () => {
  const res = await fetch(`${base}/probe`, { cache: 'no-store' });
  assert.equal(res.status, 204);
  assert.equal(res.headers.get('access-control-allow-origin'), '*');
  await fetch(`${base}/__control/switch`, { method: 'POST', body: JSON.stringify({ target: 'probe', mode: 'drop', times: 1 }) });
  await assert.rejects(fetch(`${base}/probe`));
});
