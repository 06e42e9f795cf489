// The business record of the signed-in account.
import { GraphQLFailure } from '../lib/graphql.js';

export const operations = {
  getBusinessDetails({ args, user, state }) {
    const adminID = String(args.adminID ?? '').trim();
    if (!adminID) throw new GraphQLFailure("Validation error: argument 'adminID' is required", 'ValidationError');
    if (adminID !== user.adminID)
      throw new GraphQLFailure('Not Authorized to access getBusinessDetails on type Query', 'Unauthorized');
    if (!state.business || state.business.adminID !== adminID) return null;
    return { __typename: 'BusinessDetails', ...state.business };
  },
};
