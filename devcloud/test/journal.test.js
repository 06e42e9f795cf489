// A till registers (proof of possession, signed answer the till can check)
// and uploads its hash-chained journal; every answer carries a checkpoint
// signed with the cloud's key, and the failure switches change it.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';
import { fetchAuthSession, signIn, signOut } from 'aws-amplify/auth';
import { canonical, genesisHex, sha256Hex } from '../lib/fiscal-sign.js';
import { graphql, signedInCloud, stopSignedInCloud } from '../test-support/inprocess.js';

const FISCAL = `mutation FiscalMutation($op: String!, $input: String) { fiscalMutation(op: $op, input: $input) { body } }`;
const UPLOAD = `mutation RegisterOfflineSales($salesList: String) { registerOfflineSales(salesList: $salesList) { body __typename } }`;

let cloud;
let base;
let token;
before(async () => {
  ({ cloud, base, token } = await signedInCloud());
});
after(() => stopSignedInCloud(cloud));

const control = (route, value) =>
  fetch(`${base}/__control/${route}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(value) });

// A till's side: its key, its proof and its journal.
function newTill() {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const spkiDer = publicKey.export({ type: 'spki', format: 'der' });
  const spki = spkiDer.toString('base64');
  const installId = crypto.randomUUID();
  const sign = (data) => crypto.sign('sha256', data, { key: privateKey, dsaEncoding: 'ieee-p1363' });
  const digest = (text) => crypto.createHash('sha256').update(text).digest();
  // As the till signs: the 32-byte digest is the signed message.
  const pop = sign(digest(canonical({ installId, purpose: 'till-register', spki }))).toString('base64');
  const till = { installId, spki, spkiDer, pop, sign, entries: [] };
  till.append = (payload) => {
    const prevHash = till.entries.at(-1)?.hash ?? till.genesis;
    const text = canonical(payload);
    const message = Buffer.concat([Buffer.from(prevHash, 'hex'), Buffer.from(text)]);
    const hash = sha256Hex(message);
    const entry = { seq: till.entries.length + 1, payload: text, prevHash, hash, sig: sign(Buffer.from(hash, 'hex')).toString('hex') };
    till.entries.push(entry);
    return entry;
  };
  return till;
}

async function fiscal(op, input) {
  const res = await graphql(base, token, FISCAL, { op, input: JSON.stringify(input) });
  return JSON.parse(res.body.data.fiscalMutation.body);
}

async function register(till, extra = {}) {
  const answer = await fiscal('till.register', { installId: till.installId, spki: till.spki, pop: till.pop, ...extra });
  if (answer.success) {
    const reg = JSON.parse(answer.data.registration);
    till.tillId = reg.tillId;
    till.genesis = reg.genesis;
  }
  return answer;
}

async function upload(tillId, entries) {
  const res = await graphql(base, token, UPLOAD, { salesList: JSON.stringify({ v: 2, tillId, entries }) });
  return JSON.parse(res.body.data.registerOfflineSales.body);
}

const serverVerifies = (text, sig) => {
  const { spki } = cloud.fiscal.serverKey();
  const key = crypto.createPublicKey({ key: Buffer.from(spki, 'base64'), format: 'der', type: 'spki' });
  return crypto.verify('sha256', Buffer.from(text), { key, dsaEncoding: 'ieee-p1363' }, Buffer.from(sig, 'base64'));
};

test('till.register answers a canonical registration the till can check, and the same till again on a retry', async () => {
  const till = newTill();
  const first = await register(till, { name: 'Front desk' });
  assert.equal(first.success, true);
  const { registration, regSig, serverKey } = first.data;
  assert.ok(serverVerifies(registration, regSig));
  assert.deepEqual(serverKey, cloud.fiscal.serverKey());
  const reg = JSON.parse(registration);
  assert.equal(canonical(reg), registration);
  assert.equal(reg.installId, till.installId);
  assert.equal(reg.spkiSha256, sha256Hex(till.spkiDer));
  assert.equal(reg.genesis, genesisHex(reg.tillId, till.spkiDer));
  assert.equal(reg.adminID, '7c2b9e40-1d3a-4f6e-9a51-0d8e2c4b6a10');
  const again = await register(till);
  assert.equal(JSON.parse(again.data.registration).tillId, reg.tillId);
});

test('till.register refuses a forged proof, a bad key and an account without the right', async () => {
  const till = newTill();
  const other = newTill();
  assert.equal((await register(till, { pop: other.pop })).error, 'InvalidProof');
  assert.equal((await fiscal('till.register', { installId: till.installId, spki: 'AAAA', pop: till.pop })).error, 'InvalidKey');
  assert.equal((await fiscal('till.register', { installId: 'not-a-uuid', spki: till.spki, pop: till.pop })).error, 'VALIDATION');
  await control('user', { username: 'demo@marlune.test', groups: [] });
  try {
    // Groups ride in the token, so a new sign-in shows the change.
    await signOut();
    await signIn({ username: 'demo@marlune.test', password: 'Marlune-demo-1' });
    token = (await fetchAuthSession()).tokens.accessToken.toString();
    assert.equal((await register(till)).error, 'NoPermission');
  } finally {
    await control('user', { username: 'demo@marlune.test', groups: ['Admins'] });
    await signOut();
    await signIn({ username: 'demo@marlune.test', password: 'Marlune-demo-1' });
    token = (await fetchAuthSession()).tokens.accessToken.toString();
  }
});

test('the upload takes a chained batch, answers DUP for entries it holds and a signed checkpoint of its head', async () => {
  const till = newTill();
  await register(till);
  for (let i = 0; i < 3; i += 1) till.append({ k: i === 0 ? 'INIT' : 'SALE', n: i });
  const first = await upload(till.tillId, till.entries.slice(0, 2));
  assert.deepEqual(first.results, [{ seq: 1, st: 'OK' }, { seq: 2, st: 'OK' }]);
  assert.equal(first.expectedSeq, 3);
  assert.deepEqual(JSON.parse(first.checkpoint), { h: till.entries[1].hash, seq: 2, tid: till.tillId });
  assert.ok(serverVerifies(first.checkpoint, first.checkpointSig));
  const second = await upload(till.tillId, till.entries);
  assert.deepEqual(second.results.map((r) => r.st), ['DUP', 'DUP', 'OK']);
  assert.equal(JSON.parse(second.checkpoint).seq, 3);
});

test('the upload refuses what breaks the chain, and stops at the first refused entry', async () => {
  const till = newTill();
  await register(till);
  for (let i = 0; i < 4; i += 1) till.append({ k: 'SALE', n: i });
  const [e1, e2, e3, e4] = till.entries;
  const cases = [
    { name: 'gap', batch: [e1, e3], st: ['OK', 'GAP'] },
    { name: 'forged signature', batch: [{ ...e2, sig: e1.sig }, e3], st: ['BAD_SIG', 'SKIPPED'] },
    { name: 'changed payload', batch: [{ ...e2, payload: canonical({ k: 'SALE', n: 99 }) }], st: ['BAD_HASH'] },
    { name: 'wrong previous hash', batch: [{ ...e2, prevHash: e4.hash }], st: ['CHAIN'] },
    { name: 'other entry at a held seq', batch: [{ ...e1, hash: e2.hash }], st: ['CONFLICT'] },
    { name: 'malformed entry', batch: [{ seq: 2, payload: 1 }], st: ['INVALID'] },
  ];
  for (const c of cases) {
    const answer = await upload(till.tillId, c.batch);
    assert.deepEqual(answer.results.map((r) => r.st), c.st, c.name);
    assert.equal(JSON.parse(answer.checkpoint).seq, 1, c.name);
  }
  assert.equal((await upload('no-such-till', [e1])).error, 'UnknownTill');
  assert.equal((await upload(till.tillId, [])).error, 'InvalidBatch');
});

test('failure switches: no checkpoint, no signature, a bad signature and GAP', async () => {
  const till = newTill();
  await register(till);
  till.append({ k: 'INIT' });
  const cases = [
    { mode: 'no-checkpoint', check: (a) => assert.ok(!('checkpoint' in a) && !('checkpointSig' in a)) },
    { mode: 'no-signature', check: (a) => assert.ok(a.checkpoint && !('checkpointSig' in a)) },
    { mode: 'bad-signature', check: (a) => assert.equal(serverVerifies(a.checkpoint, a.checkpointSig), false) },
    { mode: 'gap', check: (a) => assert.deepEqual(a.results, [{ seq: 1, st: 'GAP' }]) },
  ];
  for (const c of cases) {
    await control('switch', { target: 'graphql:registerOfflineSales', mode: c.mode, times: 1 });
    c.check(await upload(till.tillId, till.entries));
  }
  const clean = await upload(till.tillId, till.entries);
  assert.ok(serverVerifies(clean.checkpoint, clean.checkpointSig));
});

test('a journaled sale marks the serialised units of its lines SOLD', async () => {
  const till = newTill();
  await register(till);
  const unit = JSON.stringify({ productItemID: 'item-phone-2', serialNumber: 'IMEI-356938035643817', barcode: '3830001000042' });
  till.append({ k: 'INIT' });
  till.append({ k: 'SALE', ts: '2026-12-16T10:00:00Z', lines: [{ i: 0, pid: 'prod-phone', item: unit }, { i: 1, pid: 'prod-espresso' }] });
  assert.deepEqual((await upload(till.tillId, till.entries)).results.map((r) => r.st), ['OK', 'OK']);
  const items = cloud.state.products.find((r) => r.product.productID === 'prod-phone').productItems;
  assert.deepEqual(items.map((i) => [i.productItemID, i.status, i.soldAt]), [['item-phone-1', 'AVAILABLE', null], ['item-phone-2', 'SOLD', '2026-12-16T10:00:00Z']]);
});
