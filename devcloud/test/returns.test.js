// Product returns against a sold line: never more than was sold and not yet
// returned, and the credit notes of one line add up to its total.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { graphql, signedInCloud, stopSignedInCloud } from '../test-support/inprocess.js';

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
  ['one unit at a time', 'tea-2', [[1, {}], [1, {}], [1, {}], [1, { error: 'ReturnExceedsSale' }]]],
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
