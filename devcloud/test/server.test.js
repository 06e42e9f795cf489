// The server as a process: start-up line, state file kept across runs.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Amplify } from 'aws-amplify';
import { confirmSignIn, fetchAuthSession, signIn, signOut } from 'aws-amplify/auth';
import { SEED_FILE } from '../test-support/inprocess.js';

const SERVER = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'server.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'devcloud-'));
after(() => fs.rmSync(dir, { recursive: true, force: true }));

async function start(stateFile) {
  const child = spawn(process.execPath, [SERVER, '--port', '0', '--seed', SEED_FILE, '--state', stateFile, '--quiet'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  while (!/listening on (\S+)/.test(out)) {
    const [chunk] = await Promise.race([once(child.stdout, 'data'), once(child, 'exit').then(() => { throw new Error('server exited'); })]);
    out += chunk;
  }
  const base = /listening on (\S+)/.exec(out)[1];
  const stop = async () => {
    child.kill('SIGTERM');
    if (child.exitCode === null) await once(child, 'exit');
    return child.exitCode;
  };
  return { base, stop };
}

function configure(base) {
  const seed = JSON.parse(fs.readFileSync(SEED_FILE, 'utf8'));
  Amplify.configure({
    Auth: { Cognito: { userPoolId: seed.directory.userPoolId, userPoolClientId: seed.directory.clientId, userPoolEndpoint: `${base}/directory` } },
  });
}

test('a second run on the same state file keeps passwords, sessions and the server key', async () => {
  const stateFile = path.join(dir, 'cloud-state.json');
  const first = await start(stateFile);
  configure(first.base);
  await signIn({ username: 'new@marlune.test', password: 'Temporary-1' });
  await confirmSignIn({ challengeResponse: 'Kept-password-1' });
  const key1 = await (await fetch(`${first.base}/__control/server-key`)).json();
  assert.equal(await first.stop(), 0);
  assert.equal(fs.statSync(stateFile).mode & 0o777, 0o600);

  const second = await start(stateFile);
  configure(second.base);
  const refreshed = await fetchAuthSession({ forceRefresh: true });
  assert.ok(refreshed.tokens?.accessToken);
  assert.deepEqual(await (await fetch(`${second.base}/__control/server-key`)).json(), key1);
  await signOut();
  const again = await signIn({ username: 'new@marlune.test', password: 'Kept-password-1' });
  assert.equal(again.isSignedIn, true);
  await signOut();
  await second.stop();
});

test('a bad command line is refused with a clear message', async () => {
  const child = spawn(process.execPath, [SERVER, '--port', '47800'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (c) => (err += c));
  const [code] = await once(child, 'exit');
  assert.equal(code, 2);
  assert.match(err, /--seed FILE is required/);
});
