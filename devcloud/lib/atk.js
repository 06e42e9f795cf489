// The tax authority's fiscalisation service, played over HTTPS on 127.0.0.1
// with a development CA of its own: the business check (/ca/verify/<NUI>),
// the client certificate (/ca/signcsr) and coupons (/pos/coupon). Only a
// development build trusts this CA.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { readBody } from './body.js';

const MAX_BODY = 1024 * 1024;

// Businesses known to the service when the seed names none.
export const DEFAULT_ATK_BUSINESSES = [
  { nui: 810000001, fiscalizationNo: 'FX-2026-0001', branchId: 1, posId: 1, applicationId: 1001, businessName: 'Marlune Demo SH.P.K.' },
];

function openssl(args, input) {
  return execFileSync('openssl', args, { input, stdio: ['pipe', 'pipe', 'pipe'] }).toString('utf8');
}

// The CA and the server certificate for 127.0.0.1, made once in `dir`.
export function ensureAtkCa(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const f = (name) => path.join(dir, name);
  if (!fs.existsSync(f('ca.pem')) || !fs.existsSync(f('ca.key'))) {
    openssl(['ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', f('ca.key')]);
    openssl(['req', '-x509', '-new', '-key', f('ca.key'), '-sha256', '-days', '3650', '-subj', '/CN=Marlune development ATK CA',
      '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign', '-out', f('ca.pem')]);
    fs.rmSync(f('server.pem'), { force: true });
  }
  if (!fs.existsSync(f('server.pem')) || !fs.existsSync(f('server.key'))) {
    openssl(['ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', f('server.key')]);
    openssl(['req', '-new', '-key', f('server.key'), '-subj', '/CN=127.0.0.1', '-out', f('server.csr')]);
    fs.writeFileSync(f('server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n');
    openssl(['x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial', '-days', '825',
      '-sha256', '-extfile', f('server.ext'), '-out', f('server.pem')]);
  }
  return { dir, caPem: fs.readFileSync(f('ca.pem'), 'utf8'), caKey: f('ca.key'), caCert: f('ca.pem'), key: fs.readFileSync(f('server.key')), cert: fs.readFileSync(f('server.pem')) };
}

const exactKeys = (body, keys) => body && typeof body === 'object' && !Array.isArray(body) &&
  Object.keys(body).every((k) => keys.includes(k) || keys.includes(`${k}?`)) && keys.filter((k) => !k.endsWith('?')).every((k) => k in body);

export class AtkService {
  // cloud: the development cloud (records and failure switches: "atk:verify",
  // "atk:signcsr", "atk:coupon" with error, hang or drop).
  constructor({ cloud, ca, businesses = DEFAULT_ATK_BUSINESSES }) {
    this.cloud = cloud;
    this.ca = ca;
    this.businesses = businesses;
    this.codes = new Map(); // NUI -> verification code issued
    this.certificates = []; // { nui, publicKey }
    this.coupons = [];
    this.server = https.createServer({ key: ca.key, cert: ca.cert }, (req, res) => this.route(req, res));
  }

  listen(port, host = '127.0.0.1') {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, host, () => resolve((this.port = this.server.address().port)));
    });
  }

  close() {
    return new Promise((resolve) => {
      this.server.close(() => resolve());
      this.server.closeAllConnections?.();
    });
  }

  async route(req, res) {
    const answer = (status, value) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    const refuse = (status, message) => answer(status, { error: { message } });
    const url = new URL(req.url, 'https://127.0.0.1');
    const op = url.pathname.startsWith('/ca/verify/') ? 'verify' : url.pathname === '/ca/signcsr' ? 'signcsr' : url.pathname === '/pos/coupon' ? 'coupon' : null;
    const rec = this.cloud.record({ kind: 'atk', op: op ?? url.pathname });
    if (req.method !== 'POST' || !op) return refuse(404, 'Not found');
    const mode = this.cloud.switchFor(`atk:${op}`, 'atk');
    if (this.cloud.interrupted(mode, req, res)) return;
    if (mode === 'error') return refuse(500, 'Service unavailable');
    let body;
    try {
      body = JSON.parse(await readBody(req, MAX_BODY));
    } catch {
      return refuse(400, 'The request body is not JSON');
    }
    try {
      const [status, value] = this[op](body, url);
      rec.status = status;
      return answer(status, value);
    } catch (e) {
      this.cloud.log(`atk ${op} failed: ${e.stack ?? e}`);
      return refuse(500, 'Internal error');
    }
  }

  verify(body, url) {
    const nui = Number(url.pathname.slice('/ca/verify/'.length));
    if (!exactKeys(body, ['application_id', 'branch_id', 'fiscalization_no', 'pos_id'])) return [400, { error: { message: 'Invalid request' } }];
    const b = this.businesses.find((x) => x.nui === nui);
    if (!b || b.fiscalizationNo !== body.fiscalization_no || b.branchId !== body.branch_id || b.posId !== body.pos_id || b.applicationId !== body.application_id)
      return [404, { error: { message: 'No business with these details' } }];
    const code = String(crypto.randomInt(100000, 999999));
    this.codes.set(nui, code);
    return [200, { business_name: b.businessName, verification_code: code }];
  }

  signcsr(body) {
    if (!exactKeys(body, ['application_id', 'branch_id', 'business_id', 'business_name', 'csr', 'pos_id', 'verification_code', 'verification_no?']))
      return [400, { error: { message: 'Invalid request' } }];
    const b = this.businesses.find((x) => x.nui === body.business_id);
    const code = this.codes.get(body.business_id);
    if (!b || !code || String(body.verification_code) !== code || b.businessName !== body.business_name)
      return [403, { error: { message: 'Verification failed' } }];
    if (body.verification_no !== undefined && String(body.verification_no) !== code) return [403, { error: { message: 'Verification failed' } }];
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'atk-csr-'));
    try {
      const csrFile = path.join(tmp, 'req.pem');
      fs.writeFileSync(csrFile, String(body.csr));
      let subject;
      try {
        // Checks the request's own signature, then reads its subject.
        openssl(['req', '-in', csrFile, '-verify', '-noout']);
        subject = openssl(['req', '-in', csrFile, '-noout', '-subject', '-nameopt', 'RFC2253,-esc_msb']).trim();
      } catch {
        return [400, { error: { message: 'The certificate request does not verify' } }];
      }
      const want = `subject=CN=${b.businessName},L=${b.branchId},OU=${b.posId},O=${b.nui},C=RKS`;
      if (subject !== want) return [400, { error: { message: `Unexpected subject ${subject}` } }];
      const certFile = path.join(tmp, 'cert.pem');
      openssl(['x509', '-req', '-in', csrFile, '-CA', this.ca.caCert, '-CAkey', this.ca.caKey, '-set_serial', `0x${crypto.randomBytes(8).toString('hex')}`,
        '-days', '730', '-sha256', '-out', certFile]);
      const pem = fs.readFileSync(certFile, 'utf8');
      this.codes.delete(body.business_id);
      this.certificates.push({ nui: b.nui, publicKey: new crypto.X509Certificate(pem).publicKey });
      return [200, { signed_certificate: pem }];
    } finally {
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  }

  // A coupon counts when a client key this service certified signed its
  // `details` text (DER ECDSA over SHA-256).
  coupon(body) {
    if (!exactKeys(body, ['details', 'signature']) || typeof body.details !== 'string' || typeof body.signature !== 'string')
      return [400, { error: { message: 'Invalid request' } }];
    const sig = Buffer.from(body.signature, 'base64');
    const signer = this.certificates.find((c) => {
      try {
        return crypto.verify('sha256', Buffer.from(body.details, 'utf8'), c.publicKey, sig);
      } catch {
        return false;
      }
    });
    if (!signer) return [400, { error: { message: 'The coupon signature does not verify' } }];
    const known = this.coupons.find((c) => c.details === body.details);
    if (known) return [200, { transaction_id: known.transactionId }];
    const transactionId = this.coupons.length + 1;
    this.coupons.push({ details: body.details, nui: signer.nui, transactionId });
    return [200, { transaction_id: transactionId }];
  }
}

