// Registered tills: `till.register` signs a till's registration the way the
// till checks it, and the journal upload (registerOfflineSales with
// {v: 2, tillId, entries}) checks each entry's hash chain and signature and
// answers a signed checkpoint of the head it holds.
import crypto from 'node:crypto';
import { body } from '../lib/graphql.js';
import { canonical, genesisHex, sha256Hex } from '../lib/fiscal-sign.js';
import { FiscalFailure } from './fiscal.js';
import { markUnitsSold } from '../lib/stock.js';

// The purpose the till's proof of possession names (fixed by the till).
const REGISTER_PURPOSE = 'till-register';
const HEX64 = /^[0-9a-f]{64}$/;
const HEX128 = /^[0-9a-f]{128}$/;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const MAX_ENTRIES = 100;
const MAX_NAME = 64;
const sha256 = (data) => crypto.createHash('sha256').update(data).digest();

const canRegister = (user) => user.groups.includes('Admins') || user.groups.includes('Managers');

function publicKeyOf(spkiBase64) {
  try {
    const der = Buffer.from(spkiBase64, 'base64');
    if (der.toString('base64') !== spkiBase64) return null;
    const key = crypto.createPublicKey({ key: der, format: 'der', type: 'spki' });
    if (key.asymmetricKeyType !== 'ec' || key.asymmetricKeyDetails?.namedCurve !== 'prime256v1') return null;
    return { key, der };
  } catch {
    return null;
  }
}

function verifies(key, message, sig) {
  try {
    return sig.length === 64 && crypto.verify('sha256', message, { key, dsaEncoding: 'ieee-p1363' }, sig);
  } catch {
    return false;
  }
}

function signedRegistration(cloud, till, mode) {
  const record = {
    tillId: till.tillId,
    tillNumber: till.tillNumber,
    adminID: till.adminID,
    installId: till.installId,
    spkiSha256: till.spkiSha256,
    genesis: till.genesis,
  };
  const { text, sig } = cloud.fiscal.sign(record, { corrupt: mode === 'bad-signature' });
  return { registration: text, regSig: sig, serverKey: cloud.fiscal.serverKey() };
}

export const fiscalOperations = {
  // input {installId, spki, pop, name?}: the till's pending key and its proof.
  'till.register'({ input, user, state, cloud, mutation, mode }) {
    if (!mutation) throw new FiscalFailure('MutationRequired');
    if (!canRegister(user)) throw new FiscalFailure('NoPermission');
    const { installId, spki, pop, name } = input ?? {};
    if (typeof installId !== 'string' || !UUID.test(installId) || typeof spki !== 'string' || typeof pop !== 'string')
      throw new FiscalFailure('VALIDATION');
    if (name !== undefined && (typeof name !== 'string' || !name.trim() || name.length > MAX_NAME))
      throw new FiscalFailure('VALIDATION');
    const pub = publicKeyOf(spki);
    if (!pub) throw new FiscalFailure('InvalidKey');
    // The till signs the SHA-256 digest of the canonical proof as its message.
    const proof = sha256(Buffer.from(canonical({ installId, purpose: REGISTER_PURPOSE, spki }), 'utf8'));
    if (!verifies(pub.key, proof, Buffer.from(pop, 'base64'))) throw new FiscalFailure('InvalidProof');

    state.tills ??= [];
    const spkiSha256 = sha256Hex(pub.der);
    // A retry of a registration whose answer was lost gets the same till.
    let till = state.tills.find((t) => t.adminID === user.adminID && t.installId === installId && t.spkiSha256 === spkiSha256);
    if (!till) {
      const tillId = crypto.randomUUID();
      till = {
        tillId,
        tillNumber: state.tills.filter((t) => t.adminID === user.adminID).length + 1,
        adminID: user.adminID,
        installId,
        spki,
        spkiSha256,
        genesis: genesisHex(tillId, pub.der),
        name: name?.trim() ?? null,
        registeredBy: user.email ?? user.username,
        head: { seq: 0, hash: null },
        entries: [],
      };
      till.head.hash = till.genesis;
      state.tills.push(till);
      cloud.changed();
    }
    return signedRegistration(cloud, till, mode);
  },
};

function entryShapeOk(e) {
  return (
    e && typeof e === 'object' &&
    Number.isSafeInteger(e.seq) && e.seq >= 1 &&
    typeof e.payload === 'string' &&
    typeof e.prevHash === 'string' && HEX64.test(e.prevHash) &&
    typeof e.hash === 'string' && HEX64.test(e.hash) &&
    typeof e.sig === 'string' && HEX128.test(e.sig)
  );
}

// The state of one entry against the head held so far; "OK" moves the head.
function accept(till, key, e) {
  if (!entryShapeOk(e)) return 'INVALID';
  if (e.seq <= till.head.seq) {
    const held = till.entries.find((x) => x.seq === e.seq);
    return held && held.hash === e.hash ? 'DUP' : 'CONFLICT';
  }
  if (e.seq !== till.head.seq + 1) return 'GAP';
  if (e.prevHash !== till.head.hash) return 'CHAIN';
  const message = Buffer.concat([Buffer.from(e.prevHash, 'hex'), Buffer.from(e.payload, 'utf8')]);
  if (sha256Hex(message) !== e.hash) return 'BAD_HASH';
  // The entry's signature is over its hash (the 32 bytes as the message).
  if (!verifies(key, Buffer.from(e.hash, 'hex'), Buffer.from(e.sig, 'hex'))) return 'BAD_SIG';
  try {
    JSON.parse(e.payload);
  } catch {
    return 'INVALID';
  }
  till.entries.push({ seq: e.seq, hash: e.hash, payload: e.payload });
  till.head = { seq: e.seq, hash: e.hash };
  return 'OK';
}

// The serialised units a journaled sale sold (its lines' items).
function unitsSoldBy(state, cloud, user, till, e) {
  const p = JSON.parse(e.payload);
  if (p?.k !== 'SALE' || !Array.isArray(p.lines)) return;
  const sold = p.lines.map((l, i) => ({ item: l?.item, saleID: `${till.tillId}:${e.seq}:${i}`, soldAt: p.ts }));
  markUnitsSold(state, cloud, user.adminID, sold);
}

// Failure switches (target graphql:registerOfflineSales): "no-checkpoint",
// "no-signature" (checkpoint without its signature), "bad-signature" and
// "gap" (every entry answered "GAP", nothing taken).
export async function journalUpload({ user, state, cloud, mode }, parsed) {
  if (!parsed || typeof parsed !== 'object' || parsed.v !== 2) return body({ error: 'UnsupportedUpload' });
  const { tillId, entries } = parsed;
  const till = (state.tills ?? []).find((t) => t.tillId === tillId && t.adminID === user.adminID);
  if (!till) return body({ error: 'UnknownTill' });
  if (!Array.isArray(entries) || entries.length === 0 || entries.length > MAX_ENTRIES) return body({ error: 'InvalidBatch' });
  const pub = publicKeyOf(till.spki);
  if (!pub) return body({ error: 'UnknownTill' });

  const results = [];
  let stopped = false;
  for (const e of entries) {
    const seq = Number.isSafeInteger(e?.seq) ? e.seq : null;
    if (mode === 'gap') {
      results.push({ seq, st: 'GAP' });
      continue;
    }
    if (stopped) {
      results.push({ seq, st: 'SKIPPED' });
      continue;
    }
    const st = accept(till, pub.key, e);
    if (st !== 'OK' && st !== 'DUP') stopped = true;
    if (st === 'OK') unitsSoldBy(state, cloud, user, till, e);
    results.push({ seq, st });
  }
  cloud.changed();

  const answer = { results, expectedSeq: till.head.seq + 1 };
  if (till.head.seq > 0 && mode !== 'no-checkpoint') {
    const { text, sig } = cloud.fiscal.sign(
      { tid: till.tillId, seq: till.head.seq, h: till.head.hash },
      { corrupt: mode === 'bad-signature' },
    );
    answer.checkpoint = text;
    if (mode !== 'no-signature') answer.checkpointSig = sig;
  }
  return body(answer);
}
