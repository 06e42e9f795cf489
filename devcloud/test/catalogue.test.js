// Catalogue, staff and branch loads answer from the seeded business only.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ADMIN_ID, graphql, signedInCloud, stopSignedInCloud } from '../test-support/inprocess.js';

const BOTH = `query GetProductsWithItemsAndEmployees {
  getProductsWithItemsAndEmployees { body __typename }
}`;
const PRODUCTS = `query GetProductsWithItems($allBranches: Boolean) {
  getProductsWithItems(allBranches: $allBranches) { body __typename }
}`;
const BRANCHES = `query GetBranches($lastKey: String, $limit: Int) {
  getBranches(lastKey: $lastKey, limit: $limit) { body __typename }
}`;

let cloud;
let base;
let access;
before(async () => {
  ({ cloud, base, token: access } = await signedInCloud());
});
after(() => stopSignedInCloud(cloud));

const ask = async (query, variables) => {
  const r = await graphql(base, access, query, variables);
  assert.equal(r.status, 200);
  const [field] = Object.keys(r.body.data);
  return JSON.parse(r.body.data[field].body);
};

describe('catalogue and staff', () => {
  test('come from the seeded business, another business left out', async () => {
    cloud.state.products.push({ product: { productID: 'foreign', adminID: 'someone-else' }, productItems: [] });
    cloud.state.employees.push({ employeeID: 'foreign', adminID: 'someone-else' });
    const both = await ask(BOTH);
    assert.ok(both.products.length > 0 && both.employees.length > 0);
    assert.ok(both.products.every((p) => p.product.adminID === ADMIN_ID && Array.isArray(p.productItems)));
    assert.ok(both.employees.every((e) => e.adminID === ADMIN_ID));
    const alone = await ask(PRODUCTS);
    assert.deepEqual(alone, { products: both.products });
  });
});

describe('branches', () => {
  test('page by their cursor, each page no larger than asked', async () => {
    const seeded = cloud.state.branches.filter((b) => b.adminID === ADMIN_ID).map((b) => b.branchID).sort();
    const seen = [];
    let lastKey = null;
    for (let pages = 1; ; pages++) {
      const page = await ask(BRANCHES, { limit: 1, lastKey });
      assert.equal(page.branches.length, 1);
      seen.push(page.branches[0].branch.branchID);
      if (page.lastKey === undefined) break;
      assert.ok(pages < seeded.length, 'the last page carries no cursor');
      lastKey = JSON.stringify(page.lastKey);
    }
    assert.deepEqual(seen, seeded);
    const whole = await ask(BRANCHES, { limit: 100 });
    assert.equal(whole.lastKey, undefined);
    assert.deepEqual(whole.branches.map((e) => Object.keys(e.branch).sort()), seeded.map(() => ['adminID', 'branchID', 'name', 'place']));
  });

  test('refuse a bad cursor or limit in the body', async () => {
    assert.match((await ask(BRANCHES, { lastKey: 'nonsense', limit: 10 })).error, /lastKey/);
    assert.match((await ask(BRANCHES, { limit: 0 })).error, /limit/);
  });
});
