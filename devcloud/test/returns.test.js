// Product returns against a sold line: never more than was sold and not yet
// returned, and the credit notes of one line add up to its total.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { ADMIN_ID, graphql, signedInCloud, stopSignedInCloud } from '../test-support/inprocess.js';

const REGISTER = `mutation RegisterSales($sales: [SaleInput!]!, $clientSaleId: String) {
  registerSales(sales: $sales, clientSaleId: $clientSaleId) { body }
}`;
const SOLD = `query GetSalesByProductID($productID: String, $limit: String) {
  getSalesByProductID(productID: $productID, limit: $limit) { body __typename }
}`;
const RETURN = `mutation CreateNewProductReturn($input: String) {
  createNewProductReturn(input: $input) { body }
}`;

let cloud;
let base;
let token;
before(async () => {
  ({ cloud, base, token } = await signedInCloud());
});
after(() => stopSignedInCloud(cloud));

const bodyOf = async (doc, variables, field) => JSON.parse((await graphql(base, token, doc, variables)).body.data[field].body);

// A 10.00 line of 3 units: however it is returned, its credit notes add up to
// 10.00 (three thirds each rounded alone would give 9.99).
const tenOverThree = [
  ['1 then 2', 'tea-1', [[4, { error: 'ReturnExceedsSale' }], [1, { amount: 333 }], [2, { amount: 667 }], [1, { error: 'ReturnExceedsSale' }]]],
  // A return of nothing is none: no credit note of 0.00.
  ['one unit at a time (a return of 0 refused)', 'tea-2', [[0, { error: 'MissingFields' }], [1, {}], [1, {}], [1, {}], [1, { error: 'ReturnExceedsSale' }]]],
];
for (const [way, clientSaleId, steps] of tenOverThree) {
  test(`a sold line of 3 returned ${way} takes no more than was sold, and its credit notes add up to its total`, async () => {
    const productID = `prod-${clientSaleId}`;
    const sale = {
      productID, productName: 'Tea', categoryID: 'c', barcode: '1', productItem: '',
      quantity: 3, itemPrice: 3.3333, total: 10, discount: 0, discountPrice: 0, soldAt: '2026-12-16T10:00:00.000Z',
    };
    await bodyOf(REGISTER, { sales: [sale], clientSaleId }, 'registerSales');
    const [line] = (await bodyOf(SOLD, { productID, limit: '50' }, 'getSalesByProductID')).sales;
    assert.equal(line.returnedQuantity, 0);
    const give = (quantity) =>
      bodyOf(RETURN, {
        input: JSON.stringify({ productID, saleID: line.saleID, soldAt: line.soldAt, returnType: 'CUSTOMER_RETURN', reason: 'OTHER', quantity, stockAction: 'RESTOCK', note: '' }),
      }, 'createNewProductReturn');
    for (const [quantity, expected] of steps) {
      const answer = await give(quantity);
      if (expected.error) assert.deepEqual(answer, expected, `return of ${quantity}`);
      else if (expected.amount !== undefined) assert.equal(answer.creditNote.amount, expected.amount, `return of ${quantity}`);
      else assert.ok(answer.creditNote.amount > 0, `return of ${quantity}`);
    }
    const [after_] = (await bodyOf(SOLD, { productID, limit: '50' }, 'getSalesByProductID')).sales;
    assert.equal(after_.returnedQuantity, 3);
    const state = await fetch(`${base}/__control/state`).then((r) => r.json());
    const notes = state.creditNotes.filter((n) => n.productID === productID);
    assert.equal(notes.length, steps.filter(([, e]) => !e.error).length);
    assert.equal(notes.reduce((sum, n) => sum + n.amount, 0), 1000);
  });
}

test("a return of one business never counts against another's line of the same receipt number and product", async () => {
  const productID = 'prod-both';
  const asBusiness = (adminID) =>
    fetch(`${base}/__control/user`, { method: 'POST', body: JSON.stringify({ username: 'demo@marlune.test', attributes: { 'custom:adminID': adminID } }) });
  const sold = async () => (await bodyOf(SOLD, { productID, limit: '50' }, 'getSalesByProductID')).sales;
  const giveOne = (saleID) =>
    bodyOf(RETURN, {
      input: JSON.stringify({ productID, saleID, returnType: 'CUSTOMER_RETURN', reason: 'OTHER', quantity: 1, stockAction: 'RESTOCK', note: '' }),
    }, 'createNewProductReturn');
  const sale = { productID, productName: 'Tea', categoryID: 'c', barcode: '1', productItem: '', quantity: 1, itemPrice: 2, total: 2, discount: 0, discountPrice: 0 };
  try {
    // Each business's first sale: both lines are 000001:0.
    for (const adminID of ['business-a', 'business-b']) {
      await asBusiness(adminID);
      await bodyOf(REGISTER, { sales: [sale], clientSaleId: `both-${adminID}` }, 'registerSales');
    }
    await asBusiness('business-a');
    assert.equal((await giveOne('000001:0')).error, undefined, "A's return");
    await asBusiness('business-b');
    assert.deepEqual((await sold()).map((l) => [l.saleID, l.returnedQuantity]), [['000001:0', 0]]);
    assert.equal((await giveOne('000001:0')).error, undefined, "B's return");
  } finally {
    await asBusiness(ADMIN_ID);
  }
});
