// fiscalQuery and fiscalMutation: one field `body` holding
// {success, data, error}, dispatched by `op` to the handlers that ops files
// export as `fiscalOperations`. A handler returns the data or throws
// FiscalFailure with the error code the till shows.
import { body } from '../lib/graphql.js';

export class FiscalFailure extends Error {
  constructor(code) {
    super(code);
    this.code = code;
  }
}

async function dispatch(ctx, mutation) {
  const op = String(ctx.args.op ?? '');
  const handler = ctx.cloud.ops.fiscalOperations[op];
  if (!handler) return body({ success: false, error: 'UnknownOperation' });
  let input;
  if (ctx.args.input !== undefined && ctx.args.input !== null) {
    try {
      input = JSON.parse(String(ctx.args.input));
    } catch {
      return body({ success: false, error: 'VALIDATION' });
    }
  }
  try {
    const data = await handler({ ...ctx, input, mutation });
    return body({ success: true, data: data ?? null });
  } catch (e) {
    if (e instanceof FiscalFailure) return body({ success: false, error: e.code });
    throw e;
  }
}

export const operations = {
  fiscalQuery: (ctx) => dispatch(ctx, false),
  fiscalMutation: (ctx) => dispatch(ctx, true),
};

export const fiscalOperations = {
  'taxProfile.get'({ user, state }) {
    if (!state.taxProfile || state.business?.adminID !== user.adminID) throw new FiscalFailure('NoTaxProfile');
    return state.taxProfile;
  },
};
