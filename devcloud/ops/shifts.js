// Shifts of the business's tills and their cash movements. A shift closed
// here (the dashboard) answers "NoOpenShift" to further movements.
import { body, GraphQLFailure } from '../lib/graphql.js';

function parse(text, name) {
  try {
    const value = JSON.parse(String(text ?? ''));
    if (value && typeof value === 'object' && !Array.isArray(value)) return value;
  } catch {
    // refused below
  }
  throw new GraphQLFailure(`Variable '${name}' must be JSON text of an object`, 'ValidationError');
}

function shiftsOf(state, user) {
  state.shifts ??= [];
  return state.shifts.filter((s) => s.adminID === user.adminID);
}

export const operations = {
  createNewShift({ args, user, state, cloud }) {
    const shift = parse(args.shift, 'shift');
    const shiftID = `shift-${(state.shifts?.length ?? 0) + 1}-${Date.now().toString(36)}`;
    state.shifts ??= [];
    state.shifts.push({ ...shift, shiftID, adminID: user.adminID, sub: user.sub, status: 'OPEN', cashMovements: [] });
    cloud.changed();
    return body({ shiftID });
  },

  closeShift({ args, user, state, cloud }) {
    const record = parse(args.shift, 'shift');
    const open = shiftsOf(state, user).filter((s) => s.status === 'OPEN' && s.sub === user.sub).at(-1);
    if (!open) return body({ error: 'NoOpenShift' });
    Object.assign(open, record, { status: 'CLOSED', closedAt: new Date().toISOString() });
    cloud.changed();
    return body({ success: true });
  },

  recordCashMovement({ args, user, state, cloud }) {
    const movement = parse(args.movement, 'movement');
    const shift = shiftsOf(state, user).find((s) => s.shiftID === movement.shiftID);
    if (!shift || shift.status !== 'OPEN') return body({ success: false, error: 'NoOpenShift' });
    if (!shift.cashMovements.some((m) => m.id === movement.id)) shift.cashMovements.push(movement);
    cloud.changed();
    return body({ success: true });
  },

  getShift({ args, user, state }) {
    const shift = shiftsOf(state, user).find((s) => s.shiftID === String(args.shiftID ?? ''));
    if (!shift) return null;
    return { __typename: 'Shift', shiftID: shift.shiftID, status: shift.status };
  },
};
