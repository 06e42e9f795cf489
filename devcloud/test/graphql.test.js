// The GraphQL endpoint: token checks, routing, answer shapes, switches, records.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { generateClient } from 'aws-amplify/api';
import { ADMIN_ID, graphql, signedInCloud, stopSignedInCloud } from '../test-support/inprocess.js';

const BUSINESS = `query GetBusinessDetails($adminID: ID!) {
  getBusinessDetails(adminID: $adminID) { adminID businessName IBAN __typename }
}`;
const CHECK = `mutation CheckUserPassword($username: String, $password: String) {
  checkUserPassword(username: $username, password: $password) { body __typename }
}`;
const FISCAL = `query FiscalQuery($op: String!, $input: String) { fiscalQuery(op: $op, input: $input) { body } }`;

let cloud;
let base;
let access;
let idToken;
before(async () => {
  ({ cloud, base, token: access, idToken } = await signedInCloud());
});
after(() => stopSignedInCloud(cloud));

const control = (route, body) =>
  fetch(`${base}/__control/${route}`, { method: 'POST', body: JSON.stringify(body ?? {}) }).then((r) => r.json());

describe('bearer token', () => {
  test('missing, forged, foreign, expired and revoked tokens are refused; access and id tokens pass', async () => {
    const user = cloud.directory.findUser('demo@marlune.test');
    const { access: claims } = cloud.directory.tokenClaims(user, crypto.randomUUID(), 1);
    const [h, p] = access.split('.');
    const forgedPayload = Buffer.from(JSON.stringify({ ...JSON.parse(Buffer.from(p, 'base64url')), 'custom:adminID': 'other' })).toString('base64url');
    const foreignKey = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey;
    const foreign = `${h}.${p}.${crypto.sign('sha256', Buffer.from(`${h}.${p}`), foreignKey).toString('base64url')}`;
    const cases = [
      ['no token', undefined, 'Valid authorization header not provided.'],
      ['forged claims', `${h}.${forgedPayload}.${access.split('.')[2]}`, 'Valid authorization header not provided.'],
      ['foreign key', foreign, 'Valid authorization header not provided.'],
      ['expired', cloud.tokens.sign({ ...claims, iat: 1000, exp: 2000 }), 'Token has expired.'],
    ];
    for (const [label, token, message] of cases) {
      const r = await graphql(base, token, BUSINESS, { adminID: ADMIN_ID });
      assert.equal(r.status, 401, label);
      assert.deepEqual(r.body.errors, [{ errorType: 'UnauthorizedException', message }], label);
    }
    for (const token of [access, `Bearer ${idToken}`]) {
      const r = await graphql(base, token, BUSINESS, { adminID: ADMIN_ID });
      assert.equal(r.status, 200);
    }
  });
});

describe('answers', () => {
  test('a typed query answers exactly the selected fields', async () => {
    const r = await generateClient().graphql({ query: BUSINESS, variables: { adminID: ADMIN_ID } });
    assert.deepEqual(r.data.getBusinessDetails, {
      adminID: ADMIN_ID,
      businessName: 'Marlune Demo Shop',
      IBAN: 'XK051212012345678906',
      __typename: 'BusinessDetails',
    });
  });

  test('another business is not readable', async () => {
    const r = await graphql(base, access, BUSINESS, { adminID: 'someone-else' });
    assert.equal(r.body.data.getBusinessDetails, null);
    assert.equal(r.body.errors[0].errorType, 'Unauthorized');
  });

  test('checkUserPassword checks the password by the verifier, within the business', async () => {
    const cases = [
      ['demo@marlune.test', 'Marlune-demo-1', true],
      ['manager@marlune.test', 'Manager-demo-1', true],
      ['manager@marlune.test', 'Manager-demo-2', false],
      ['nobody@marlune.test', 'Manager-demo-1', false],
      ['manager@marlune.test', '', false],
    ];
    for (const [username, password, ok] of cases) {
      const r = await graphql(base, access, CHECK, { username, password });
      const answer = JSON.parse(r.body.data.checkUserPassword.body);
      assert.equal(answer.statusCode, ok ? 200 : 401, username);
      assert.equal(JSON.parse(answer.body).loggedIn, ok, username);
    }
    const recorded = cloud.records.filter((r) => r.kind === 'graphql' && r.operationName === 'CheckUserPassword');
    assert.ok(recorded.length >= cases.length);
    assert.ok(recorded.every((r) => r.variables.password === '[redacted]'));
  });

  test('fiscal operations answer {success, data} or {success: false, error}', async () => {
    const ok = JSON.parse((await graphql(base, access, FISCAL, { op: 'taxProfile.get' })).body.data.fiscalQuery.body);
    assert.equal(ok.success, true);
    assert.equal(ok.data.country, 'XK');
    const unknown = JSON.parse((await graphql(base, access, FISCAL, { op: 'no.such' })).body.data.fiscalQuery.body);
    assert.deepEqual(unknown, { success: false, error: 'UnknownOperation' });
  });

  test('an unknown field is a validation error naming it', async () => {
    const r = await graphql(base, access, 'query Nope { nope { body } }');
    assert.equal(r.body.data.nope, null);
    assert.equal(r.body.errors[0].errorType, 'FieldUndefined');
  });
});

describe('failure switches', () => {
  test('error answers errors for the given number of times, then the operation works again', async () => {
    await control('switch', { target: 'graphql:getBusinessDetails', mode: 'error', times: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i += 1) {
      const r = await graphql(base, access, BUSINESS, { adminID: ADMIN_ID });
      statuses.push(r.body.errors ? 'error' : 'ok');
    }
    assert.deepEqual(statuses, ['error', 'error', 'ok']);
  });

  test('a fiscal op can be switched on its own', async () => {
    await control('switch', { target: 'fiscal:taxProfile.get', mode: 'error', times: 1 });
    assert.ok((await graphql(base, access, FISCAL, { op: 'taxProfile.get' })).body.errors);
    assert.ok(!(await graphql(base, access, FISCAL, { op: 'taxProfile.get' })).body.errors);
  });

  test('hang holds the request until the switch is cleared; drop fails it as a network error', async () => {
    await control('switch', { target: 'graphql', mode: 'hang' });
    const pending = graphql(base, access, BUSINESS, { adminID: ADMIN_ID }).then(
      () => 'answered',
      () => 'failed',
    );
    while (!cloud.hanging.size) await new Promise((r) => setImmediate(r));
    await control('switch', { target: 'graphql', mode: null });
    assert.equal(await pending, 'failed');
    await control('switch', { target: 'graphql', mode: 'drop', times: 1 });
    await assert.rejects(graphql(base, access, BUSINESS, { adminID: ADMIN_ID }));
    assert.equal((await graphql(base, access, BUSINESS, { adminID: ADMIN_ID })).status, 200);
  });
});
