// JSON web tokens signed with the cloud's own RSA key (RS256), and the key
// set the directory publishes for them.
import crypto from 'node:crypto';

const b64url = (buf) => Buffer.from(buf).toString('base64url');

export class TokenSigner {
  // keys: { privatePem, kid } or nothing for a new key.
  constructor(keys) {
    if (keys?.privatePem) {
      this.privateKey = crypto.createPrivateKey(keys.privatePem);
      this.kid = keys.kid;
    } else {
      const { privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
      this.privateKey = privateKey;
      this.kid = crypto.randomBytes(12).toString('base64url');
    }
    this.publicKey = crypto.createPublicKey(this.privateKey);
  }

  exportKeys() {
    return { privatePem: this.privateKey.export({ type: 'pkcs8', format: 'pem' }), kid: this.kid };
  }

  jwks() {
    const jwk = this.publicKey.export({ format: 'jwk' });
    return { keys: [{ alg: 'RS256', e: jwk.e, kid: this.kid, kty: 'RSA', n: jwk.n, use: 'sig' }] };
  }

  sign(claims) {
    const header = { kid: this.kid, alg: 'RS256' };
    const input = `${b64url(JSON.stringify(header))}.${b64url(JSON.stringify(claims))}`;
    const sig = crypto.sign('sha256', Buffer.from(input), this.privateKey);
    return `${input}.${b64url(sig)}`;
  }

  // The claims of a token this cloud signed, or { error } naming why not:
  // "invalid" (malformed, foreign or forged) or "expired".
  verify(token, nowSeconds = Math.floor(Date.now() / 1000)) {
    if (typeof token !== 'string') return { error: 'invalid' };
    const parts = token.split('.');
    if (parts.length !== 3) return { error: 'invalid' };
    let header;
    let claims;
    try {
      header = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
      claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    } catch {
      return { error: 'invalid' };
    }
    if (header?.alg !== 'RS256' || header.kid !== this.kid) return { error: 'invalid' };
    const ok = crypto.verify(
      'sha256',
      Buffer.from(`${parts[0]}.${parts[1]}`),
      this.publicKey,
      Buffer.from(parts[2], 'base64url'),
    );
    if (!ok || !claims || typeof claims !== 'object') return { error: 'invalid' };
    if (typeof claims.exp !== 'number' || claims.exp <= nowSeconds) return { error: 'expired', claims };
    return { claims };
  }
}
