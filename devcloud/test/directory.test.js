// The user directory driven by the real directory client library.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { confirmSignIn, fetchAuthSession, fetchUserAttributes, signIn, signOut } from 'aws-amplify/auth';
import { claimSignature, g, k, modPow, N, padHex, poolNameOf } from '../lib/srp.js';
import { ADMIN_ID, cloudWithClient, decodeJwt, directoryCall } from '../test-support/inprocess.js';

let cloud;
let base;
before(async () => {
  ({ cloud, base } = await cloudWithClient());
});
after(async () => {
  await signOut().catch(() => {});
  await cloud.close();
});

async function failureOf(username, password) {
  try {
    await signIn({ username, password });
  } catch (e) {
    return { name: e.name, message: e.message };
  }
  await signOut();
  return null;
}

describe('sign-in by secure remote password', () => {
  test('the demo account signs in; both tokens carry the claims the till reads and verify against the key set', async () => {
    const result = await signIn({ username: 'demo@marlune.test', password: 'Marlune-demo-1' });
    assert.deepEqual(result, { isSignedIn: true, nextStep: { signInStep: 'DONE' } });
    const { tokens } = await fetchAuthSession();
    const jwks = await (await fetch(`${base}/${cloud.state.directory.userPoolId}/.well-known/jwks.json`)).json();
    for (const token of [tokens.accessToken.toString(), tokens.idToken.toString()]) {
      const { header, payload } = decodeJwt(token);
      assert.equal(header.alg, 'RS256');
      const key = crypto.createPublicKey({ key: jwks.keys.find((k) => k.kid === header.kid), format: 'jwk' });
      const [h, p, s] = token.split('.');
      assert.ok(crypto.verify('sha256', Buffer.from(`${h}.${p}`), key, Buffer.from(s, 'base64url')));
      assert.equal(payload.sub, ADMIN_ID);
      assert.equal(payload['cognito:username'], ADMIN_ID);
      assert.equal(payload.email, 'demo@marlune.test');
      assert.deepEqual(payload['cognito:groups'], ['Admins']);
      assert.equal(payload['custom:adminID'], ADMIN_ID);
      assert.equal(payload.exp - payload.iat, 3600);
    }
    const attributes = await fetchUserAttributes();
    assert.equal(attributes.email_verified, 'true');
    assert.equal(attributes.given_name, 'Dea');
    await signOut();
  });

  test('each refusal carries its own name', async () => {
    const cases = [
      ['wrong password', 'demo@marlune.test', 'Marlune-demo-2', 'NotAuthorizedException', /Incorrect username or password/],
      ['unknown user', 'nobody@marlune.test', 'whatever-1', 'UserNotFoundException', /User does not exist/],
      ['locked account', 'locked@marlune.test', 'Locked-demo-1', 'TooManyFailedAttemptsException', /attempts exceeded/],
      ['expired temporary password', 'expired@marlune.test', 'Temporary-2', 'NotAuthorizedException', /temporary password has expired/i],
      ['expired temporary password, wrong', 'expired@marlune.test', 'Temporary-3', 'NotAuthorizedException', /Incorrect/],
    ];
    for (const [label, user, password, name, message] of cases) {
      const failure = await failureOf(user, password);
      assert.ok(failure, label);
      assert.equal(failure.name, name, label);
      assert.match(failure.message, message, label);
    }
  });

  test('a password claim signed with another key fails, and five wrong proofs lock the account', async () => {
    const { userPoolId: _p, clientId } = cloud.state.directory;
    const attempt = async () => {
      const first = await directoryCall(base, 'InitiateAuth', {
        ClientId: clientId,
        AuthFlow: 'USER_SRP_AUTH',
        AuthParameters: { USERNAME: 'manager@marlune.test', SRP_A: crypto.randomBytes(384).toString('hex') },
      });
      assert.equal(first.status, 200);
      const p = first.body.ChallengeParameters;
      return directoryCall(base, 'RespondToAuthChallenge', {
        ClientId: clientId,
        ChallengeName: 'PASSWORD_VERIFIER',
        ChallengeResponses: {
          USERNAME: p.USER_ID_FOR_SRP,
          PASSWORD_CLAIM_SECRET_BLOCK: p.SECRET_BLOCK,
          TIMESTAMP: new Date().toUTCString().replace(/^(\w+), (\d+) (\w+) (\d+) (\S+) GMT$/, (_, d, day, m, y, t) => `${d} ${m} ${Number(day)} ${t} UTC ${y}`),
          PASSWORD_CLAIM_SIGNATURE: crypto.randomBytes(32).toString('base64'),
        },
      });
    };
    const names = [];
    for (let i = 0; i < 5; i += 1) names.push((await attempt()).body.__type);
    assert.deepEqual(names, [...Array(4).fill('NotAuthorizedException'), 'TooManyFailedAttemptsException']);
    assert.equal((await failureOf('manager@marlune.test', 'Manager-demo-1')).name, 'TooManyFailedAttemptsException');
    await fetch(`${base}/__control/user`, { method: 'POST', body: JSON.stringify({ username: 'manager@marlune.test', unlock: true }) });
    assert.equal(await failureOf('manager@marlune.test', 'Manager-demo-1'), null);
  });

  test('a right password proof counts only with a timestamp within 5 minutes of the directory clock', async () => {
    const { userPoolId, clientId } = cloud.state.directory;
    const stamp = (ms) =>
      new Date(ms).toUTCString().replace(/^(\w+), (\d+) (\w+) (\d+) (\S+) GMT$/, (_, d, day, m, y, t) => `${d} ${m} ${Number(day)} ${t} UTC ${y}`);
    // The client's half of the secure-remote-password sign-in, signing the given timestamp.
    const proveAt = async (ms) => {
      const a = BigInt('0x' + crypto.randomBytes(64).toString('hex'));
      const A = modPow(g, a, N);
      const first = await directoryCall(base, 'InitiateAuth', {
        ClientId: clientId,
        AuthFlow: 'USER_SRP_AUTH',
        AuthParameters: { USERNAME: 'manager@marlune.test', SRP_A: A.toString(16) },
      });
      const p = first.body.ChallengeParameters;
      const B = BigInt('0x' + p.SRP_B);
      const hex = (h) => crypto.createHash('sha256').update(Buffer.from(h, 'hex')).digest('hex');
      const u = BigInt('0x' + hex(padHex(A) + padHex(B)));
      const inner = crypto.createHash('sha256').update(`${poolNameOf(userPoolId)}${p.USER_ID_FOR_SRP}:Manager-demo-1`).digest('hex');
      const x = BigInt('0x' + hex(padHex(BigInt('0x' + p.SALT)) + inner));
      const S = modPow(B - k * modPow(g, x, N), a + u * x, N);
      const prk = crypto.createHmac('sha256', Buffer.from(padHex(u), 'hex')).update(Buffer.from(padHex(S), 'hex')).digest();
      const key = crypto.createHmac('sha256', prk).update(Buffer.concat([Buffer.from('Caldera Derived Key'), Buffer.from([1])])).digest().subarray(0, 16);
      const timestamp = stamp(ms);
      const signature = claimSignature({ key, poolName: poolNameOf(userPoolId), userId: p.USER_ID_FOR_SRP, secretBlock: p.SECRET_BLOCK, timestamp });
      const answer = await directoryCall(base, 'RespondToAuthChallenge', {
        ClientId: clientId,
        ChallengeName: 'PASSWORD_VERIFIER',
        ChallengeResponses: { USERNAME: p.USER_ID_FOR_SRP, PASSWORD_CLAIM_SECRET_BLOCK: p.SECRET_BLOCK, TIMESTAMP: timestamp, PASSWORD_CLAIM_SIGNATURE: signature },
      });
      return answer.body.AuthenticationResult ? 'signed in' : answer.body.__type;
    };
    const minute = 60 * 1000;
    const cases = [
      ['now', 0, 'signed in'],
      ['4 minutes old', -4 * minute, 'signed in'],
      ['6 minutes old', -6 * minute, 'NotAuthorizedException'],
      ['6 minutes ahead', 6 * minute, 'NotAuthorizedException'],
    ];
    for (const [label, offset, expected] of cases) assert.equal(await proveAt(Date.now() + offset), expected, label);
  });

  test('a foreign app client is refused', async () => {
    const r = await directoryCall(base, 'InitiateAuth', {
      ClientId: 'another-client',
      AuthFlow: 'USER_SRP_AUTH',
      AuthParameters: { USERNAME: 'demo@marlune.test', SRP_A: 'ab' },
    });
    assert.equal(r.status, 400);
    assert.equal(r.body.__type, 'ResourceNotFoundException');
  });
});

describe('new-password challenge', () => {
  test('a short password is refused by the policy; a good one signs in and replaces the temporary one', async () => {
    const first = await signIn({ username: 'new@marlune.test', password: 'Temporary-1' });
    assert.equal(first.nextStep.signInStep, 'CONFIRM_SIGN_IN_WITH_NEW_PASSWORD_REQUIRED');
    await assert.rejects(confirmSignIn({ challengeResponse: 'short' }), { name: 'InvalidPasswordException' });
    const done = await confirmSignIn({ challengeResponse: 'Brand-new-pass-1' });
    assert.equal(done.isSignedIn, true);
    await signOut();
    assert.equal((await failureOf('new@marlune.test', 'Temporary-1')).name, 'NotAuthorizedException');
    assert.equal(await failureOf('new@marlune.test', 'Brand-new-pass-1'), null);
  });
});

describe('tokens after sign-in', () => {
  test('refresh gives new tokens; sign-out revokes the refresh token and its access tokens', async () => {
    await signIn({ username: 'demo@marlune.test', password: 'Marlune-demo-1' });
    const before = await fetchAuthSession();
    const refreshed = await fetchAuthSession({ forceRefresh: true });
    assert.notEqual(refreshed.tokens.accessToken.toString(), before.tokens.accessToken.toString());
    const { clientId } = cloud.state.directory;
    const access = refreshed.tokens.accessToken.toString();
    assert.equal((await directoryCall(base, 'GetUser', { AccessToken: access })).status, 200);
    await signOut();
    const after = await directoryCall(base, 'GetUser', { AccessToken: access });
    assert.equal(after.body.__type, 'NotAuthorizedException');
    assert.match(after.body.message, /revoked/);
    const recorded = cloud.records.filter((r) => r.kind === 'directory').map((r) => r.target);
    assert.ok(recorded.includes('RevokeToken'));
    assert.ok(recorded.includes('GetTokensFromRefreshToken'));
    assert.equal(clientId, cloud.state.directory.clientId);
  });

  test('global sign-out ends every session of the account', async () => {
    await signIn({ username: 'demo@marlune.test', password: 'Marlune-demo-1' });
    const access = (await fetchAuthSession()).tokens.accessToken.toString();
    assert.equal((await directoryCall(base, 'GlobalSignOut', { AccessToken: access })).status, 200);
    assert.equal((await directoryCall(base, 'GetUser', { AccessToken: access })).body.__type, 'NotAuthorizedException');
    await signOut();
  });

  test('an expired access token is refused with the directory wording', async () => {
    const user = cloud.directory.findUser('demo@marlune.test');
    const { access } = cloud.directory.tokenClaims(user, crypto.randomUUID(), 1);
    const expired = cloud.tokens.sign({ ...access, iat: 1000, exp: 2000 });
    const r = await directoryCall(base, 'GetUser', { AccessToken: expired });
    assert.equal(r.body.__type, 'NotAuthorizedException');
    assert.equal(r.body.message, 'Access Token has expired');
  });
});
