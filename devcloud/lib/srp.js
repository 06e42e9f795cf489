// Server half of the directory's secure-remote-password sign-in: the
// 3072-bit group, SHA-256, and the key derivation and claim signature the
// directory's client library computes, so a wrong password fails by the maths.
import crypto from 'node:crypto';

export const N = BigInt(
  '0xFFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD' +
    'EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED' +
    'EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F' +
    '83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B' +
    'E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510' +
    '15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7' +
    'ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C' +
    'BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF',
);
export const g = 2n;

export function modPow(base, exp, mod) {
  let result = 1n;
  base %= mod;
  if (base < 0n) base += mod;
  while (exp > 0n) {
    if (exp & 1n) result = (result * base) % mod;
    exp >>= 1n;
    base = (base * base) % mod;
  }
  return result;
}

// Hex of a non-negative integer as the client writes it for hashing: even
// length, with a leading "00" when the top bit is set (two's complement).
export function padHex(n) {
  if (n < 0n) throw new Error('padHex of a negative number');
  let h = n.toString(16);
  if (h.length % 2) h = '0' + h;
  if (/^[89a-f]/i.test(h)) h = '00' + h;
  return h;
}

const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest();
const hashHex = (hex) => sha256(Buffer.from(hex, 'hex')).toString('hex');
const hashText = (text) => sha256(Buffer.from(text, 'utf8')).toString('hex');
const hmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest();

export const k = BigInt('0x' + hashHex(padHex(N) + padHex(g)));

// The pool name is the part of the pool id after the underscore.
export function poolNameOf(userPoolId) {
  return String(userPoolId).split('_')[1] || '';
}

export function randomSaltHex() {
  return padHex(BigInt('0x' + crypto.randomBytes(16).toString('hex')));
}

function privateX(poolName, username, password, saltHex) {
  const inner = hashText(`${poolName}${username}:${password}`);
  return BigInt('0x' + hashHex(padHex(BigInt('0x' + saltHex)) + inner));
}

// Verifier v = g^x mod N, kept instead of the password.
export function makeVerifier(poolName, username, password, saltHex) {
  return modPow(g, privateX(poolName, username, password, saltHex), N);
}

export function verifierMatches(poolName, username, password, saltHex, verifierHex) {
  return makeVerifier(poolName, username, password, saltHex) === BigInt('0x' + verifierHex);
}

// First round: the server's ephemeral pair for the client's A.
export function serverChallenge(verifierHex) {
  const v = BigInt('0x' + verifierHex);
  const b = BigInt('0x' + crypto.randomBytes(128).toString('hex'));
  const B = (k * v + modPow(g, b, N)) % N;
  return { b, B };
}

export function parseClientA(hex) {
  if (typeof hex !== 'string' || !/^[0-9a-fA-F]{1,1600}$/.test(hex)) return null;
  const A = BigInt('0x' + hex);
  if (A % N === 0n) return null;
  return A;
}

// The 16-byte key both sides derive from S and u.
export function sessionKey({ A, B, b, verifierHex }) {
  const u = BigInt('0x' + hashHex(padHex(A) + padHex(B)));
  if (u === 0n) return null;
  const v = BigInt('0x' + verifierHex);
  const S = modPow(A * modPow(v, u, N), b, N);
  const prk = hmac(Buffer.from(padHex(u), 'hex'), Buffer.from(padHex(S), 'hex'));
  return hmac(prk, Buffer.concat([Buffer.from('Caldera Derived Key', 'utf8'), Buffer.from([1])])).subarray(0, 16);
}

// The claim signature over pool name, user id, secret block and timestamp.
export function claimSignature({ key, poolName, userId, secretBlock, timestamp }) {
  return hmac(
    key,
    Buffer.concat([
      Buffer.from(poolName, 'utf8'),
      Buffer.from(userId, 'utf8'),
      Buffer.from(secretBlock, 'base64'),
      Buffer.from(timestamp, 'utf8'),
    ]),
  ).toString('base64');
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

// The client's timestamp "Wed Dec 16 9:05:03 UTC 2026" as milliseconds, or null.
export function parseTimestamp(text) {
  const m = /^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\d{1,2}) (\d{2}):(\d{2}):(\d{2}) UTC (\d{4})$/.exec(
    String(text),
  );
  if (!m) return null;
  const t = Date.UTC(+m[7], MONTHS.indexOf(m[2]), +m[3], +m[4], +m[5], +m[6]);
  if (DAYS[new Date(t).getUTCDay()] !== m[1]) return null;
  return t;
}

export function timingSafeEqualText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}
