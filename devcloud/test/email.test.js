// sendEmail: checked fields, the message kept in the state, token required.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { graphql, signedInCloud, stopSignedInCloud } from '../test-support/inprocess.js';

const SEND = `mutation SendEmail($email: String!, $name: String!, $message: String!) {
  sendEmail(email: $email, name: $name, message: $message) { body __typename }
}`;

let cloud;
let base;
let token;
before(async () => {
  ({ cloud, base, token } = await signedInCloud());
});
after(() => stopSignedInCloud(cloud));

const send = (variables, auth = token) => graphql(base, auth, SEND, variables);
const answer = (res) => JSON.parse(res.body.data.sendEmail.body);

test('a message is accepted and kept with its sender', async () => {
  const res = await send({ email: 'demo@marlune.test', name: 'Printer diagnostics', message: 'device: /dev/ttyS0\n' });
  assert.equal(res.status, 200);
  assert.equal(res.body.data.sendEmail.__typename, 'Response');
  assert.deepEqual(answer(res), { success: true, error: null });
  const state = await fetch(`${base}/__control/state`).then((r) => r.json());
  assert.equal(state.emails.length, 1);
  assert.deepEqual(
    { email: state.emails[0].email, name: state.emails[0].name, message: state.emails[0].message },
    { email: 'demo@marlune.test', name: 'Printer diagnostics', message: 'device: /dev/ttyS0\n' },
  );
});

test('missing fields, a bad address and an oversized message are refused and not kept', async () => {
  const before = (await fetch(`${base}/__control/state`).then((r) => r.json())).emails?.length ?? 0;
  for (const [variables, error] of [
    [{ email: 'a@b.example', name: 'x', message: '  ' }, 'MissingFields'],
    [{ email: ' ', name: 'x', message: 'm' }, 'MissingFields'],
    [{ email: 'not-an-address', name: 'x', message: 'm' }, 'InvalidEmail'],
    [{ email: 'a@b.example', name: 'x', message: 'm'.repeat(64 * 1024 + 1) }, 'MessageTooLong'],
  ]) {
    assert.deepEqual(answer(await send(variables)), { success: false, error }, JSON.stringify(variables).slice(0, 80));
  }
  const after = (await fetch(`${base}/__control/state`).then((r) => r.json())).emails?.length ?? 0;
  assert.equal(after, before);
});

test('without a token the request is refused', async () => {
  const res = await send({ email: 'a@b.example', name: 'x', message: 'm' }, null);
  assert.ok(res.status === 401 || res.body.errors, JSON.stringify(res.body));
});
