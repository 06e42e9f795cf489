// Cloud-road sales: one registration per clientSaleId, manager approval by
// the password's proof, the offline batch with per-sale results, and the
// SaleInput type refusing a stray field.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { after, before, test } from 'node:test';
import WebSocket from 'ws';
import { ADMIN_ID, graphql, signedInCloud, stopSignedInCloud } from '../test-support/inprocess.js';

const REGISTER = `mutation RegisterSales($sales: [SaleInput!]!, $amountPaid: Float, $clientSaleId: String) {
  registerSales(sales: $sales, amountPaid: $amountPaid, clientSaleId: $clientSaleId) { body }
}`;
const APPROVED = `mutation SaveSalesWithPassword($username: String, $password: String, $sales: [SaleInput!]!, $storeDebt: Boolean, $clientSaleId: String) {
  saveSalesWithPassword(username: $username, password: $password, sales: $sales, storeDebt: $storeDebt, clientSaleId: $clientSaleId) { body }
}`;
const CHECK = `mutation CheckManagerPassword($username: String, $password: String) {
  checkManagerPassword(username: $username, password: $password) { body }
}`;
const OFFLINE = `mutation RegisterOfflineSales($salesList: String) {
  registerOfflineSales(salesList: $salesList) { body __typename }
}`;

const line = (over = {}) => ({
  productID: 'prod-espresso', productName: 'Espresso beans 1 kg', categoryID: 'cat-coffee', barcode: '3830001000011',
  productItem: '', quantity: 1, itemPrice: 18.5, total: 18.5, discount: 0, discountPrice: 0, soldAt: '2026-12-16T10:00:00.000Z', ...over,
});

let cloud;
let base;
let token;
let idToken;
before(async () => {
  ({ cloud, base, token, idToken } = await signedInCloud());
});
after(() => stopSignedInCloud(cloud));

const call = async (doc, variables) => graphql(base, token, doc, variables);
const bodyOf = (res, field) => JSON.parse(res.body.data[field].body);
const salesInState = async () => (await fetch(`${base}/__control/state`).then((r) => r.json())).sales ?? [];

// Village bread is taxed at 8 %, the espresso at 18 % (the default rate).
const bread = line({ productID: 'prod-bread', productName: 'Village bread', barcode: '3830001000028', quantity: 3, itemPrice: 0.8, total: 2.4 });

test('a sale sent twice with one clientSaleId is registered once and answered with the same receipt; each line at its own rate', async () => {
  const first = bodyOf(await call(REGISTER, { sales: [line(), bread], amountPaid: 20.9, clientSaleId: 'sale-a' }), 'registerSales');
  const again = bodyOf(await call(REGISTER, { sales: [line(), bread], amountPaid: 20.9, clientSaleId: 'sale-a' }), 'registerSales');
  assert.equal(first.success, true);
  assert.equal(again.receiptNo, first.receiptNo);
  assert.deepEqual(first.vat, {
    ht: 1568 + 222,
    tva: 282 + 18,
    rates: [{ rateBp: 800, base: 222, vat: 18 }, { rateBp: 1800, base: 1568, vat: 282 }],
    lines: [1800, 800],
  });
  assert.equal((await salesInState()).filter((s) => s.clientSaleId === 'sale-a').length, 1);
});

test('a stray field in a sale line is refused as the schema refuses it', async () => {
  const res = await call(REGISTER, { sales: [line({ vatRateBp: 1800 })], clientSaleId: 'sale-stray' });
  assert.match(res.body.errors[0].message, /vatRateBp/);
  assert.equal((await salesInState()).some((s) => s.clientSaleId === 'sale-stray'), false);
});

test('manager approval: right password, wrong password, and an account without the right', async () => {
  const cases = [
    ['manager@marlune.test', 'Manager-demo-1', { success: true }],
    ['manager@marlune.test', 'wrong', { success: false, message: 'InvalidCredentials' }],
    ['nobody@marlune.test', 'x', { success: false, message: 'InvalidCredentials' }],
  ];
  for (const [username, password, expected] of cases)
    assert.deepEqual(bodyOf(await call(CHECK, { username, password }), 'checkManagerPassword'), expected, username);
  const refused = bodyOf(await call(APPROVED, { username: 'manager@marlune.test', password: 'wrong', sales: [line()], storeDebt: true, clientSaleId: 'sale-b' }), 'saveSalesWithPassword');
  assert.equal(refused.success, false);
  const ok = bodyOf(await call(APPROVED, { username: 'manager@marlune.test', password: 'Manager-demo-1', sales: [line()], storeDebt: true, clientSaleId: 'sale-b' }), 'saveSalesWithPassword');
  assert.equal(ok.success, true);
  assert.equal(ok.type, 'DEBT');
  const kept = (await salesInState()).find((s) => s.clientSaleId === 'sale-b');
  assert.equal(JSON.stringify(kept).includes('Manager-demo-1'), false);
});

test('the offline batch answers per sale, and an empty batch answers NoSales', async () => {
  const list = [
    { id: 1, sales: [line()], date: '2026-12-16T10:00:00.000Z', amountPaid: 18.5, amountGiven: 20, storeDebt: false, clientName: '', clientSaleId: 'q-1' },
    { id: 2, sales: [line({ bogus: 1 })], date: '2026-12-16T10:01:00.000Z', amountPaid: 18.5, amountGiven: 20, storeDebt: false, clientName: '', clientSaleId: 'q-2' },
  ];
  const answer = bodyOf(await call(OFFLINE, { salesList: JSON.stringify(list) }), 'registerOfflineSales');
  assert.deepEqual(answer.results, [{ id: 1, success: true }, { id: 2, success: false }]);
  assert.equal(answer.success, true);
  assert.deepEqual(bodyOf(await call(OFFLINE, { salesList: '[]' }), 'registerOfflineSales'), { success: false, error: 'NoSales' });
});

test('one clientSaleId is one sale per business: blanks around it name the same sale, another business gets its own', async () => {
  const first = bodyOf(await call(REGISTER, { sales: [line()], amountPaid: 18.5, clientSaleId: 'sale-shared' }), 'registerSales');
  const padded = bodyOf(await call(REGISTER, { sales: [line()], amountPaid: 18.5, clientSaleId: '  sale-shared \t' }), 'registerSales');
  assert.equal(padded.receiptNo, first.receiptNo);
  const asBusiness = (adminID) =>
    fetch(`${base}/__control/user`, { method: 'POST', body: JSON.stringify({ username: 'demo@marlune.test', attributes: { 'custom:adminID': adminID } }) });
  await asBusiness('other-business');
  try {
    const other = bodyOf(await call(REGISTER, { sales: [line()], amountPaid: 18.5, clientSaleId: 'sale-shared' }), 'registerSales');
    assert.equal(other.success, true);
    assert.equal(other.receiptNo, '000001');
  } finally {
    await asBusiness(ADMIN_ID);
  }
  const kept = (await salesInState()).filter((s) => s.clientSaleId === 'sale-shared');
  assert.deepEqual(kept.map((s) => s.adminID).sort(), [ADMIN_ID, 'other-business'].sort());
});

test('a sold unit of a serialised product is marked SOLD once, and the tills of its business get it as an edited item', async () => {
  const ws = new WebSocket(`${base.replace('http:', 'ws:')}/push/production/?token=${encodeURIComponent(idToken)}`);
  await once(ws, 'open');
  const pushed = [];
  ws.on('message', (m) => pushed.push(JSON.parse(m.toString())));
  const unit = JSON.stringify({ productItemID: 'item-phone-1', serialNumber: 'IMEI-356938035643809', barcode: '3830001000042', color: 'Black' });
  const phone = line({ productID: 'prod-phone', productName: 'Phone', productItem: unit });
  for (const clientSaleId of ['sale-phone', 'sale-phone-again']) await call(REGISTER, { sales: [phone, line()], clientSaleId });
  // A message sent after the sales: once it is in, the earlier ones are.
  await fetch(`${base}/__control/push`, { method: 'POST', body: JSON.stringify({ message: { type: 'MARK' } }) });
  while (pushed.at(-1)?.type !== 'MARK') await once(ws, 'message');
  ws.close();
  assert.deepEqual(
    pushed.map((m) => [m.type, (m.data?.products ?? []).map((r) => [r.product.productID, r.productItems.map((i) => [i.productItemID, i.status])])]),
    [['EDITED_PRODUCT_ITEM', [['prod-phone', [['item-phone-1', 'SOLD']]]]], ['MARK', []]],
  );
  const items = (await fetch(`${base}/__control/state`).then((r) => r.json())).products.find((r) => r.product.productID === 'prod-phone').productItems;
  assert.deepEqual(items.map((i) => [i.productItemID, i.status]), [['item-phone-1', 'SOLD'], ['item-phone-2', 'AVAILABLE']]);
});

test('a sold unit is marked in its own business only: the unit of the same id in another business stays AVAILABLE and its tills hear nothing', async () => {
  const asBusiness = (adminID) =>
    fetch(`${base}/__control/user`, { method: 'POST', body: JSON.stringify({ username: 'demo@marlune.test', attributes: { 'custom:adminID': adminID } }) });
  const demoPhone = cloud.state.products.find((r) => r.product.productID === 'prod-phone');
  const otherPhone = structuredClone(demoPhone);
  otherPhone.product = { ...otherPhone.product, productID: 'prod-phone-other', adminID: 'other-business', profileID: 'other-business' };
  for (const unit of otherPhone.productItems) Object.assign(unit, { productID: 'prod-phone-other', status: 'AVAILABLE', soldAt: null, saleID: null });
  cloud.state.products.push(otherPhone);
  // A till of the other business: its socket belongs to the business its account had when it connected.
  await asBusiness('other-business');
  const ws = new WebSocket(`${base.replace('http:', 'ws:')}/push/production/?token=${encodeURIComponent(idToken)}`);
  try {
    await once(ws, 'open');
  } finally {
    await asBusiness(ADMIN_ID);
  }
  const pushed = [];
  ws.on('message', (m) => pushed.push(JSON.parse(m.toString())));
  const unit = JSON.stringify({ productItemID: 'item-phone-2', serialNumber: 'IMEI-356938035643817', barcode: '3830001000042', color: 'Blue' });
  const sold = bodyOf(await call(REGISTER, { sales: [line({ productID: 'prod-phone', productName: 'Phone', productItem: unit })], clientSaleId: 'sale-phone-2' }), 'registerSales');
  assert.equal(sold.success, true);
  await fetch(`${base}/__control/push`, { method: 'POST', body: JSON.stringify({ message: { type: 'MARK' } }) });
  while (pushed.at(-1)?.type !== 'MARK') await once(ws, 'message');
  ws.close();
  assert.deepEqual(pushed.map((m) => m.type), ['MARK']);
  const products = (await fetch(`${base}/__control/state`).then((r) => r.json())).products;
  const statusOf = (productID) => products.find((r) => r.product.productID === productID).productItems.find((i) => i.productItemID === 'item-phone-2').status;
  assert.equal(statusOf('prod-phone'), 'SOLD');
  assert.equal(statusOf('prod-phone-other'), 'AVAILABLE');
});
