// Texts the cloud signs for the till: canonical JSON and P-256 signatures.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { test } from 'node:test';
import { FiscalSigner, canonical, genesisHex } from '../lib/fiscal-sign.js';

test('canonical JSON sorts keys, keeps integers and NFC strings, refuses what has no canonical form', () => {
  assert.equal(canonical({ b: 1, a: [true, 'x'], A: { z: -2 } }), '{"A":{"z":-2},"a":[true,"x"],"b":1}');
  assert.equal(canonical({ s: 'e\u0301\n"' }), '{"s":"\u00e9\\n\\""}');
  assert.equal(canonical({ s: '\u0001' }), '{"s":"\\u0001"}');
  for (const bad of [{ a: null }, { a: 1.5 }, { a: 2 ** 53 }, { 'a-b': 1 }, { a: undefined, b: [null] }])
    assert.throws(() => canonical(bad));
});

test('signatures are 64-byte r||s over the canonical text and verify with the published key', () => {
  const signer = new FiscalSigner();
  const { kid, spki } = signer.serverKey();
  assert.match(kid, /^srv-/);
  const key = crypto.createPublicKey({ key: Buffer.from(spki, 'base64'), format: 'der', type: 'spki' });
  const { text, sig } = signer.sign({ tid: 't-1', seq: 3, h: 'ab' });
  assert.equal(text, '{"h":"ab","seq":3,"tid":"t-1"}');
  assert.equal(Buffer.from(sig, 'base64').length, 64);
  assert.ok(crypto.verify('sha256', Buffer.from(text), { key, dsaEncoding: 'ieee-p1363' }, Buffer.from(sig, 'base64')));
  const bad = signer.sign({ tid: 't-1', seq: 3, h: 'ab' }, { corrupt: true });
  assert.equal(bad.text, text);
  assert.ok(!crypto.verify('sha256', Buffer.from(text), { key, dsaEncoding: 'ieee-p1363' }, Buffer.from(bad.sig, 'base64')));
  const again = new FiscalSigner(signer.exportKeys());
  assert.deepEqual(again.serverKey(), signer.serverKey());
});

test('the genesis hash is SHA-256 of the tag, the till id and the key, zero-separated', () => {
  const spki = Buffer.from('3059', 'hex');
  const expected = crypto.createHash('sha256').update(Buffer.concat([Buffer.from('till-genesis\0t1\0'), spki])).digest('hex');
  assert.equal(genesisHex('t1', spki), expected);
});
