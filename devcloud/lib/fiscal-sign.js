// The cloud's P-256 key and the texts it signs for the till: canonical JSON
// (sorted keys of [A-Za-z0-9_], integers only, no null, NFC strings, no
// white space) signed with ECDSA over SHA-256, 64-byte r||s, Base64 — the
// form the native side checks registration answers and checkpoints in.
import crypto from 'node:crypto';

export function canonical(value) {
  if (value === null || value === undefined) throw new Error('null is not allowed (omit the field instead)');
  switch (typeof value) {
    case 'boolean':
      return value ? 'true' : 'false';
    case 'number':
      if (!Number.isSafeInteger(value)) throw new Error(`not an integer within the safe range: ${value}`);
      return String(value);
    case 'bigint':
      if (value > BigInt(Number.MAX_SAFE_INTEGER) || value < -BigInt(Number.MAX_SAFE_INTEGER))
        throw new Error(`out of range: ${value}`);
      return value.toString();
    case 'string':
      return JSON.stringify(value.normalize('NFC'));
    case 'object':
      if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
      return `{${Object.keys(value)
        .filter((key) => value[key] !== undefined)
        .sort()
        .map((key) => {
          if (!/^[A-Za-z0-9_]+$/.test(key)) throw new Error(`invalid key: ${key}`);
          return `${JSON.stringify(key)}:${canonical(value[key])}`;
        })
        .join(',')}}`;
    default:
      throw new Error(`no JSON text for a ${typeof value}`);
  }
}

export const sha256Hex = (data) => crypto.createHash('sha256').update(data).digest('hex');

// The journal's starting hash for a till id and its key's SubjectPublicKeyInfo.
export function genesisHex(tillId, spkiDer) {
  return crypto
    .createHash('sha256')
    .update('till-genesis')
    .update(Buffer.from([0]))
    .update(Buffer.from(tillId, 'utf8'))
    .update(Buffer.from([0]))
    .update(spkiDer)
    .digest('hex');
}

export class FiscalSigner {
  // keys: { privatePem, kid } or nothing for a new key.
  constructor(keys) {
    if (keys?.privatePem) {
      this.privateKey = crypto.createPrivateKey(keys.privatePem);
      this.kid = keys.kid;
    } else {
      this.privateKey = crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' }).privateKey;
      this.kid = `srv-${crypto.randomBytes(6).toString('hex')}`;
    }
    this.publicKey = crypto.createPublicKey(this.privateKey);
  }

  exportKeys() {
    return { privatePem: this.privateKey.export({ type: 'pkcs8', format: 'pem' }), kid: this.kid };
  }

  // The key as the till pins it: { kid, spki } with spki Base64 DER.
  serverKey() {
    return { kid: this.kid, spki: this.publicKey.export({ type: 'spki', format: 'der' }).toString('base64') };
  }

  // Signs a record: { text, sig } with text its canonical JSON. With `corrupt`
  // set (the bad-signature failure switch) the signature is made over other
  // bytes, so it is well formed but does not verify.
  sign(record, { corrupt = false } = {}) {
    const text = canonical(record);
    const signed = corrupt ? `${text} ` : text;
    const sig = crypto.sign('sha256', Buffer.from(signed, 'utf8'), { key: this.privateKey, dsaEncoding: 'ieee-p1363' });
    return { text, sig: sig.toString('base64') };
  }
}
