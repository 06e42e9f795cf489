// The tax authority's service over HTTPS: a client that trusts only the
// development CA checks a business, gets its certificate for a request that
// names it, and sends coupons signed with the certified key.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { AtkService, DEFAULT_ATK_BUSINESSES, ensureAtkCa } from '../lib/atk.js';
import { startCloud } from '../lib/cloud.js';
import { SEED_FILE } from '../test-support/inprocess.js';

const business = DEFAULT_ATK_BUSINESSES[0];
let tmp;
let cloud;
let atk;
let ca;
before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'atk-test-'));
  cloud = await startCloud({ port: 0, seedFile: SEED_FILE });
  ca = ensureAtkCa(path.join(tmp, 'ca'));
  atk = new AtkService({ cloud, ca });
  await atk.listen(0);
});
after(async () => {
  await atk.close();
  await cloud.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

function post(pathname, body, { trust = ca.caPem } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(
      { host: '127.0.0.1', port: atk.port, path: pathname, method: 'POST', ca: trust, headers: { 'content-type': 'application/json' } },
      (res) => {
        let text = '';
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(text) }));
      },
    );
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

const verifyBody = { application_id: business.applicationId, branch_id: business.branchId, fiscalization_no: business.fiscalizationNo, pos_id: business.posId };

// The request as the till builds it (DER by hand: "RKS" is too long for the
// country field of the usual tools).
function der(tag, content) {
  const len = content.length;
  const head = len < 128 ? Buffer.from([len]) : (() => {
    const bytes = [];
    for (let n = len; n > 0; n >>= 8) bytes.unshift(n & 0xff);
    return Buffer.from([0x80 | bytes.length, ...bytes]);
  })();
  return Buffer.concat([Buffer.from([tag]), head, content]);
}
const attribute = (oid, value) =>
  der(0x31, der(0x30, Buffer.concat([der(0x06, Buffer.from(oid)), der(/^[A-Za-z0-9 '()+,\-./:=?]*$/.test(value) ? 0x13 : 0x0c, Buffer.from(value))])));

function clientRequest(b) {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const subject = der(0x30, Buffer.concat([
    attribute([0x55, 0x04, 0x06], 'RKS'),
    attribute([0x55, 0x04, 0x0a], String(b.nui)),
    attribute([0x55, 0x04, 0x0b], String(b.posId)),
    attribute([0x55, 0x04, 0x07], String(b.branchId)),
    attribute([0x55, 0x04, 0x03], b.businessName),
  ]));
  const info = der(0x30, Buffer.concat([Buffer.from([0x02, 0x01, 0x00]), subject, publicKey.export({ type: 'spki', format: 'der' }), Buffer.from([0xa0, 0x00])]));
  const alg = der(0x30, Buffer.from([0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02]));
  const sig = der(0x03, Buffer.concat([Buffer.from([0]), crypto.sign('sha256', info, privateKey)]));
  const body = der(0x30, Buffer.concat([info, alg, sig])).toString('base64').match(/.{1,64}/g).join('\n');
  return { key: privateKey, csr: `-----BEGIN CERTIFICATE REQUEST-----\n${body}\n-----END CERTIFICATE REQUEST-----\n` };
}

test('a client that does not trust the development CA cannot reach the service', async () => {
  await assert.rejects(post(`/ca/verify/${business.nui}`, verifyBody, { trust: [] }), /self[- ]signed|unable to verify|certificate/i);
});

test('onboarding: business check, certificate for a request naming the business, coupons signed with its key', async () => {
  assert.equal((await post(`/ca/verify/${business.nui}`, { ...verifyBody, fiscalization_no: 'other' })).status, 404);
  const check = await post(`/ca/verify/${business.nui}`, verifyBody);
  assert.equal(check.status, 200);
  assert.equal(check.body.business_name, business.businessName);

  const signBody = (csr, over = {}) => ({
    application_id: business.applicationId, branch_id: business.branchId, business_id: business.nui, business_name: business.businessName,
    csr, pos_id: business.posId, verification_code: check.body.verification_code, verification_no: Number(check.body.verification_code), ...over,
  });
  const wrong = clientRequest({ ...business, posId: 9 });
  assert.equal((await post('/ca/signcsr', signBody(wrong.csr))).status, 400);
  assert.equal((await post('/ca/signcsr', signBody(wrong.csr, { verification_code: '000000', verification_no: 0 }))).status, 403);
  const client = clientRequest(business);
  const signed = await post('/ca/signcsr', signBody(client.csr));
  assert.equal(signed.status, 200);
  const cert = new crypto.X509Certificate(signed.body.signed_certificate);
  assert.ok(cert.verify(crypto.createPublicKey(ca.caPem)));
  assert.ok(cert.checkPrivateKey(client.key));
  // A verification code serves once.
  assert.equal((await post('/ca/signcsr', signBody(client.csr))).status, 403);

  const details = Buffer.from('coupon-bytes').toString('base64');
  const signature = crypto.sign('sha256', Buffer.from(details), client.key).toString('base64');
  const sent = await post('/pos/coupon', { details, signature });
  assert.equal(sent.status, 200);
  assert.equal((await post('/pos/coupon', { details, signature })).body.transaction_id, sent.body.transaction_id);
  const forged = crypto.sign('sha256', Buffer.from(details), wrong.key).toString('base64');
  assert.equal((await post('/pos/coupon', { details, signature: forged })).status, 400);
  assert.equal((await post('/pos/coupon', { details, signature, extra: 1 })).status, 400);
});

test('the failure switch refuses coupons with the service error', async () => {
  await fetch(`http://127.0.0.1:${cloud.port}/__control/switch`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ target: 'atk:coupon', mode: 'error', times: 1 }),
  });
  const answer = await post('/pos/coupon', { details: 'x', signature: 'y' });
  assert.equal(answer.status, 500);
  assert.equal(answer.body.error.message, 'Service unavailable');
});
