// Shifts of one business's users: each closes only its own; cash movements
// go into an open shift, once each.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { graphql, signedInCloud, stopSignedInCloud } from '../test-support/inprocess.js';

const OPEN = `mutation CreateNewShift($shift: String) { createNewShift(shift: $shift) { body } }`;
const CLOSE = `mutation CloseShift($shift: String) { closeShift(shift: $shift) { body } }`;
const STATUS = `query GetShiftStatus($shiftID: ID!) { getShift(shiftID: $shiftID) { shiftID status } }`;
const MOVE = `mutation RecordCashMovement($movement: String) { recordCashMovement(movement: $movement) { body } }`;

let cloud;
let base;
let owner;
let manager;
before(async () => {
  ({ cloud, base, token: owner } = await signedInCloud());
  // A second user of the same business, signed in at the same time.
  manager = cloud.directory.issueTokens(cloud.directory.findUser('manager@marlune.test')).AccessToken;
});
after(() => stopSignedInCloud(cloud));

const bodyOf = async (token, doc, field, variables) => JSON.parse((await graphql(base, token, doc, variables)).body.data[field].body);
const shift = JSON.stringify({ date: '2026-12-16T08:00:00.000Z', startTime: '08:00', endTime: '', totalSales: 0, totalDiscount: 0, totalAmountPaid: 0, totalStoreDebt: 0 });
const statusOf = async (shiftID) => (await graphql(base, owner, STATUS, { shiftID })).body.data.getShift.status;

test("closeShift closes the caller's own open shift; a caller without one gets NoOpenShift", async () => {
  // The owner's opened first: a close that took the business's latest would take the manager's.
  const { shiftID: mine } = await bodyOf(owner, OPEN, 'createNewShift', { shift });
  const { shiftID: theirs } = await bodyOf(manager, OPEN, 'createNewShift', { shift });
  const closed = JSON.stringify({ ...JSON.parse(shift), totalSales: 50, cashSales: 50, cashMovements: [] });
  assert.deepEqual(await bodyOf(owner, CLOSE, 'closeShift', { shift: closed }), { success: true });
  assert.deepEqual([await statusOf(mine), await statusOf(theirs)], ['CLOSED', 'OPEN']);
  assert.deepEqual(await bodyOf(owner, CLOSE, 'closeShift', { shift: closed }), { error: 'NoOpenShift' });
  assert.equal(await statusOf(theirs), 'OPEN');
});

test('a cash movement sent twice with one id is recorded once; into a closed shift it is refused with NoOpenShift', async () => {
  const { shiftID } = await bodyOf(owner, OPEN, 'createNewShift', { shift });
  const movement = (id) =>
    JSON.stringify({ id, shiftID, type: 'IN', amount: 50, reason: 'OPENING_FLOAT', note: null, createdAt: '2026-12-16T08:00:01.000Z', createdByName: 'Ana' });
  const kept = async () =>
    (await fetch(`${base}/__control/state`).then((r) => r.json())).shifts.find((s) => s.shiftID === shiftID).cashMovements.map((m) => m.id);
  // Sent again after an answer lost on its way.
  for (let i = 0; i < 2; i++) assert.deepEqual(await bodyOf(owner, MOVE, 'recordCashMovement', { movement: movement('m-1') }), { success: true });
  assert.deepEqual(await kept(), ['m-1']);
  // The till closes the shift, its movements in the close's record.
  const closed = JSON.stringify({ ...JSON.parse(shift), cashMovements: [JSON.parse(movement('m-1'))] });
  assert.deepEqual(await bodyOf(owner, CLOSE, 'closeShift', { shift: closed }), { success: true });
  assert.deepEqual(await bodyOf(owner, MOVE, 'recordCashMovement', { movement: movement('m-2') }), { success: false, error: 'NoOpenShift' });
  assert.deepEqual(await kept(), ['m-1']);
});
