// The till's native side against the development cloud, through
// marlune-invoke: registration signed by the cloud, the journal uploaded and
// the signed checkpoint applied, then onboarding with the tax authority's
// service over HTTPS (trusted only through the development CA built in) and a
// sale's coupon sent. MARLUNE_INVOKE names the tool, MARLUNE_DEV_ATK_DIR the
// CA folder of the build, MARLUNE_DEV_ATK_PORT the port it was built for.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { fetchAuthSession, signIn, signOut } from 'aws-amplify/auth';
import { AtkService, DEFAULT_ATK_BUSINESSES, ensureAtkCa } from '../lib/atk.js';
import { ADMIN_ID, cloudWithClient, graphql } from '../test-support/inprocess.js';

const FISCAL = `mutation FiscalMutation($op: String!, $input: String) { fiscalMutation(op: $op, input: $input) { body } }`;
const UPLOAD = `mutation RegisterOfflineSales($salesList: String) { registerOfflineSales(salesList: $salesList) { body __typename } }`;

let cloud;
let base;
let token;
let atk;
let tool;
let home;

// One marlune-invoke process; each request waits for its answer line.
function startTool() {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'link-native-'));
  const child = spawn(process.env.MARLUNE_INVOKE, ['--secrets=memory'], {
    env: { ...process.env, XDG_DATA_HOME: home },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const waiting = new Map();
  let line = 0;
  readline.createInterface({ input: child.stdout }).on('line', (text) => {
    const answer = JSON.parse(text);
    waiting.get(answer.line)?.(answer);
    waiting.delete(answer.line);
  });
  return {
    call(cmd, args) {
      line += 1;
      const n = line;
      const p = new Promise((resolve) => waiting.set(n, resolve));
      child.stdin.write(`${JSON.stringify({ cmd, args })}\n`);
      return p.then((a) => {
        if ('err' in a) throw new Error(`${cmd}: ${a.err}`);
        return a.ok;
      });
    },
    async close() {
      child.stdin.end();
      await new Promise((resolve) => child.once('exit', resolve));
    },
  };
}

before(async () => {
  ({ cloud, base } = await cloudWithClient());
  await signIn({ username: 'demo@marlune.test', password: 'Marlune-demo-1' });
  token = (await fetchAuthSession()).tokens.accessToken.toString();
  atk = new AtkService({ cloud, ca: ensureAtkCa(process.env.MARLUNE_DEV_ATK_DIR) });
  await atk.listen(Number(process.env.MARLUNE_DEV_ATK_PORT ?? 47801));
  tool = startTool();
});
after(async () => {
  await tool?.close();
  await signOut().catch(() => {});
  await atk?.close();
  await cloud?.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

const bodyOf = (res, field) => JSON.parse(res.body.data[field].body);

async function upload() {
  const outbox = await tool.call('fiscal_outbox_next', { adminId: ADMIN_ID, limit: 25 });
  const answer = bodyOf(await graphql(base, token, UPLOAD, { salesList: JSON.stringify({ v: 2, tillId: outbox.tillId, entries: outbox.entries }) }), 'registerOfflineSales');
  assert.ok(answer.results.every((r) => r.st === 'OK' || r.st === 'DUP'), JSON.stringify(answer.results));
  return tool.call('fiscal_apply_checkpoint', { adminId: ADMIN_ID, checkpoint: answer.checkpoint, checkpointSig: answer.checkpointSig });
}

test('register, upload against a signed checkpoint, onboard with the tax authority and send a coupon', async () => {
  const proposal = await tool.call('fiscal_prepare_registration', { adminId: ADMIN_ID });
  const relay = bodyOf(await graphql(base, token, FISCAL, { op: 'till.register', input: JSON.stringify({ ...proposal, name: 'Front desk' }) }), 'fiscalMutation');
  assert.equal(relay.success, true, relay.error);
  const status = await tool.call('fiscal_complete_registration', { adminId: ADMIN_ID, ...relay.data });
  assert.equal(status.registered, true);
  assert.equal(status.tillNumber, 1);

  assert.equal(await upload(), status.lastSeq);
  assert.equal((await tool.call('fiscal_status', { adminId: ADMIN_ID })).pending, 0);

  assert.equal((await tool.call('fiscal_outbox_next', { adminId: ADMIN_ID, limit: 25 })).entries.length, 0);

  const b = DEFAULT_ATK_BUSINESSES[0];
  const linked = await tool.call('fiscal_atk_onboard', {
    adminId: ADMIN_ID,
    input: { env: 'TEST', businessId: b.nui, branchId: b.branchId, posId: b.posId, applicationId: b.applicationId, fiscalizationNo: b.fiscalizationNo, location: 'Prishtinë', zeroGroup: 'C', unit: 'CP', itemType: 'TT' },
  });
  assert.equal(linked.onboarded, true);
  assert.equal(linked.businessName, b.businessName);

  const sale = await tool.call('fiscal_commit_sale', {
    adminId: ADMIN_ID,
    draft: {
      clientRef: 'link-native-1',
      lines: [{ productId: 'prod-espresso', label: 'Espresso', quantityMilli: 1000, unitPrice: 1000, discount: { type: 'none' }, vatBp: 1800 }],
      orderDiscount: { type: 'none' },
      payments: [{ method: 'CASH', amount: 1000 }],
      expectedTotal: 1000,
    },
  });
  assert.equal(sale.atk?.status, 'PENDING');
  const round = await tool.call('fiscal_atk_send_pending', { adminId: ADMIN_ID, max: 50, retryRejected: false });
  assert.deepEqual({ sent: round.sent, offline: round.offline, pending: round.pending }, { sent: 1, offline: false, pending: 0 });
  assert.equal(atk.coupons.length, 1);

  // A checkpoint whose signature is not the cloud's is refused and changes nothing.
  await fetch(`${base}/__control/switch`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ target: 'graphql:registerOfflineSales', mode: 'bad-signature', times: 1 }) });
  await assert.rejects(upload(), /checkpoint signature does not verify/);
  assert.equal((await tool.call('fiscal_status', { adminId: ADMIN_ID })).pending, 1);
  assert.equal(await upload(), sale.seq);
  assert.equal((await tool.call('fiscal_status', { adminId: ADMIN_ID })).ackedSeq, sale.seq);
});
