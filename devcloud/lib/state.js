// The cloud's in-memory business: built from a seed file, optionally kept
// in a state file so that a later run continues where the last one stopped.
import fs from 'node:fs';
import path from 'node:path';
import { makeVerifier, poolNameOf, randomSaltHex } from './srp.js';

const STATE_VERSION = 1;

// A user of the seed names its password in the clear (demo data); the
// directory keeps only a salt and the SRP verifier.
function userFromSeed(seedUser, poolName) {
  const { password, ...rest } = seedUser;
  if (typeof rest.username !== 'string' || !rest.username) throw new Error('a seeded user needs a username');
  if (typeof password !== 'string' || !password) throw new Error(`seeded user ${rest.username} needs a password`);
  const salt = randomSaltHex();
  return {
    status: 'CONFIRMED',
    enabled: true,
    locked: false,
    groups: [],
    attributes: {},
    ...rest,
    salt,
    verifier: makeVerifier(poolName, rest.username, password, salt).toString(16),
    failedAttempts: 0,
    lockedUntil: 0,
  };
}

export function stateFromSeed(seed) {
  const data = structuredClone(seed);
  const directory = {
    region: 'eu-central-1',
    tokenLifetimeSeconds: 3600,
    refreshLifetimeSeconds: 30 * 24 * 3600,
    ...data.directory,
  };
  if (!directory.userPoolId || !directory.clientId) throw new Error('the seed needs directory.userPoolId and directory.clientId');
  const poolName = poolNameOf(directory.userPoolId);
  const users = (data.users ?? []).map((u) => userFromSeed(u, poolName));
  delete data.directory;
  delete data.users;
  return { version: STATE_VERSION, directory, users, refreshTokens: {}, keys: null, ...data };
}

export function readSeed(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// The state in the state file when there is one, else a fresh one from the seed.
export function loadState(seed, stateFile) {
  if (stateFile && fs.existsSync(stateFile)) {
    const saved = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
    if (saved?.version === STATE_VERSION) return saved;
  }
  return stateFromSeed(seed);
}

// Written to a temporary file and renamed, so a crash never leaves half a state.
export function saveState(state, stateFile) {
  if (!stateFile) return;
  fs.mkdirSync(path.dirname(path.resolve(stateFile)), { recursive: true });
  const tmp = `${stateFile}.tmp-${process.pid}`;
  fs.writeFileSync(tmp, JSON.stringify(state), { mode: 0o600 });
  fs.renameSync(tmp, stateFile);
}

export function setUserPassword(state, user, password) {
  user.salt = randomSaltHex();
  user.verifier = makeVerifier(poolNameOf(state.directory.userPoolId), user.username, password, user.salt).toString(16);
}
